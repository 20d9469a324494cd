#include "ui/CFilesView.h"

#include <QStandardItemModel>

namespace zlk {

CFilesView::CFilesView(QWidget* parent)
    : CBaseListView(parent), model_(new QStandardItemModel(0, 4, this)) {
    setObjectName(QStringLiteral("FilesView"));
    model_->setHorizontalHeaderLabels(
        {tr("Files to upload"), tr("File version"), tr("File type"), tr("Product name")});
    setModel(model_);
}

CFilesView::~CFilesView() {
    SaveState(kSettingsGroup);
}

void CFilesView::InitialUpdate() {
    RestoreState(kSettingsGroup, {400, 100, 120, 150}, [](int stored) { return stored; });
}

} // namespace zlk
