#include "app/CMainFrame.h"

#include <QHeaderView>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTreeView>

namespace zlk {
namespace {

QTreeView* MakePane(QWidget* parent, const QString& name, const QStringList& columns) {
    auto* view = new QTreeView(parent); // owned by the splitter
    view->setObjectName(name);
    view->setRootIsDecorated(false);
    view->setSortingEnabled(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* model = new QStandardItemModel(0, static_cast<int>(columns.size()), view);
    model->setHorizontalHeaderLabels(columns);
    view->setModel(model);
    return view;
}

} // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("JT-Tavrel Configuration Console - [Untitled]"));
    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->addWidget(MakePane(splitter_, QStringLiteral("FilesView"),
                                  {tr("File"), tr("Type"), tr("Version"), tr("Product")}));
    splitter_->addWidget(MakePane(splitter_, QStringLiteral("BoardsView"),
                                  {tr("Name"), tr("Group"), tr("Address"), tr("State")}));
    splitter_->addWidget(
        MakePane(splitter_, QStringLiteral("LogView"), {tr("Time"), tr("Description")}));
    setCentralWidget(splitter_);
    statusBar()->showMessage(tr("Ready"));
    resize(1000, 700);
    // First run: the files and device panes take a quarter of the height each.
    splitter_->setSizes({175, 175, 350});
}

} // namespace zlk
