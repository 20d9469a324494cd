#include "ui/CFilesView.h"

#include "ui/ConsoleActions.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QStandardItemModel>

namespace zlk {

CFilesView::CFilesView(ConsoleActions& actions, QWidget* parent)
    : CBaseListView(parent), actions_(actions), model_(new QStandardItemModel(0, 4, this)) {
    setObjectName(QStringLiteral("FilesView"));
    model_->setHorizontalHeaderLabels(
        {tr("Files to upload"), tr("File version"), tr("File type"), tr("Product name")});
    setModel(model_);
}

CFilesView::~CFilesView() {
    SaveState(kSettingsGroup);
}

void CFilesView::contextMenuEvent(QContextMenuEvent* event) {
    if (!viewport()->rect().contains(viewport()->mapFromGlobal(event->globalPos()))) {
        return; // a right click on the header opens nothing
    }
    QMenu menu(this);
    menu.addAction(actions_.addFile);
    menu.addAction(actions_.viewEditFile);
    menu.addAction(actions_.removeFile);
    menu.addAction(actions_.checkAllFiles);
    menu.addAction(actions_.uncheckAllFiles);
    menu.exec(event->globalPos());
}

void CFilesView::InitialUpdate() {
    RestoreState(kSettingsGroup, {400, 100, 120, 150}, [](int stored) { return stored; });
}

} // namespace zlk
