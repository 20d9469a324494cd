/*
 * Shows the log pane model through a sort proxy, with an icon delegate on the Type column. The
 * Copy, Select All and Clear actions belong to the view, so the context menu and the keyboard
 * shortcuts share one enabled state. That state is recomputed on every selection change and every
 * proxy insert, removal or reset. Copy and Clear act on the selected rows: they are first put in
 * display order, then mapped back to model rows. Each insert scrolls toward the newest line. The
 * destructor writes the layout back to the "LogView" settings group.
 */
#include "ui/CLogView.h"

#include "models/LogPaneModel.h"
#include "models/LogPaneSortProxy.h"
#include "ui/CommandIcons.h"
#include "ui/RoleIconDelegate.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <algorithm>

namespace zlk {

CLogView::CLogView(LogPaneModel& model, QWidget* parent)
    : CBaseListView(parent), model_(model), proxy_(new LogPaneSortProxy(this)) {
    setObjectName(QStringLiteral("LogView"));
    proxy_->setSourceModel(&model_);
    setModel(proxy_);
    setItemDelegateForColumn(LogPaneModel::TypeColumn,
                             new RoleIconDelegate(LogPaneModel::KindRole, LogKindIcon, this));

    copy_ = new QAction(tr("&Copy"), this);
    copy_->setShortcut(QKeySequence::Copy);
    selectAll_ = new QAction(tr("Select A&ll"), this);
    selectAll_->setShortcut(QKeySequence::SelectAll);
    clear_ = new QAction(tr("Clea&r"), this);
    // With WidgetWithChildrenShortcut, Ctrl+C and Ctrl+A fire only while focus is in this view or
    // its children, so they do not take over those keys in other panes.
    for (QAction* action : {copy_, selectAll_, clear_}) {
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
    }
    connect(copy_, &QAction::triggered, this, &CLogView::Copy);
    connect(selectAll_, &QAction::triggered, this, &QAbstractItemView::selectAll);
    connect(clear_, &QAction::triggered, this, &CLogView::Clear);
    // Connected before the UpdateActions handler, so a new line is scrolled into view on each
    // insert.
    connect(proxy_, &QAbstractItemModel::rowsInserted, this, &CLogView::KeepNewestInView);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CLogView::UpdateActions);
    // Inserts, removals and resets all change the row count, which Select All and Clear depend on.
    connect(proxy_, &QAbstractItemModel::rowsInserted, this, &CLogView::UpdateActions);
    connect(proxy_, &QAbstractItemModel::rowsRemoved, this, &CLogView::UpdateActions);
    connect(proxy_, &QAbstractItemModel::modelReset, this, &CLogView::UpdateActions);
    UpdateActions();
}

CLogView::~CLogView() {
    SaveState(kSettingsGroup);
}

void CLogView::InitialUpdate() {
    QList<int> widths;
    for (int column = 0; column < LogPaneModel::ColumnCount; ++column) {
        widths.append(LogPaneModel::DefaultColumnWidth(column));
    }
    // Keeps the stored sort column only when it names an existing column; a stored -1, for
    // example, falls back to the Date column.
    RestoreState(kSettingsGroup, widths, [](int stored) {
        return stored >= 0 && stored < LogPaneModel::ColumnCount ? stored
                                                                 : int{LogPaneModel::DateColumn};
    });
}

QList<int> CLogView::SelectedModelRows() const {
    QList<int> viewRows;
    // selectedRows() returns rows in the order they were selected. Sorting the view rows first
    // makes copied text follow the on-screen order. For example, selecting view row 4 and then row
    // 1 gives [1, 4], and each is then mapped through the proxy to its model row.
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        viewRows.append(index.row());
    }
    std::sort(viewRows.begin(), viewRows.end()); // list order, as shown
    QList<int> rows;
    for (int row : viewRows) {
        rows.append(proxy_->mapToSource(proxy_->index(row, 0)).row());
    }
    return rows;
}

void CLogView::Copy() {
    const QString text = model_.CopyText(SelectedModelRows());
    if (text.isEmpty()) {
        return;
    }
    // The wait cursor covers the clipboard call, which can take a while for a large selection.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QApplication::clipboard()->setText(text);
    QApplication::restoreOverrideCursor();
}

void CLogView::Clear() {
    // Runs before any row is deleted, so pending lines are discarded first; with no callback set,
    // only rows are removed.
    if (dropPending_) {
        dropPending_();
    }
    model_.RemoveRows(SelectedModelRows());
}

void CLogView::UpdateActions() {
    // Copy needs a selection; Select All and Clear need only that some row exists.
    const bool rows = proxy_->rowCount() > 0;
    copy_->setEnabled(selectionModel()->hasSelection());
    selectAll_->setEnabled(rows);
    clear_->setEnabled(rows);
}

void CLogView::KeepNewestInView() {
    // The newest line is last when sorted by date ascending, first when descending; under
    // another sort the end the user reads from is kept.
    if (SortDescending()) {
        scrollToTop();
    } else {
        scrollToBottom();
    }
}

void CLogView::contextMenuEvent(QContextMenuEvent* event) {
    // The event position is mapped into viewport coordinates, so clicks on the header or outside
    // the list area are ignored.
    if (!viewport()->rect().contains(viewport()->mapFromGlobal(event->globalPos()))) {
        return; // a right click on the header opens nothing
    }
    // Refreshed here because the menu reuses the same action objects and must show their current
    // state.
    UpdateActions();
    QMenu menu(this);
    menu.addAction(copy_);
    menu.addAction(selectAll_);
    menu.addSeparator();
    menu.addAction(clear_);
    menu.exec(event->globalPos());
}

} // namespace zlk
