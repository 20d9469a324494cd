/*
 * Shows the device list model through a DeviceSortProxy, with a state-icon delegate on the name
 * column, and turns mouse and key input into device signals and action triggers. Column widths and
 * sorting persist under kSettingsGroup: InitialUpdate restores them and the destructor saves them.
 * Ctrl key presses and mouse moves drive UpdateCursor, which shows a hand over a row while Ctrl is
 * held, matching the Ctrl double-click that emits manageRequested.
 */
#include "ui/CBoardsView.h"

#include "engine/DeviceTypes.h"
#include "models/DeviceListModel.h"
#include "models/DeviceSortProxy.h"
#include "ui/CommandIcons.h"
#include "ui/CommandMenu.h"
#include "ui/ConsoleActions.h"
#include "ui/RoleIconDelegate.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>

namespace zlk {

CBoardsView::CBoardsView(DeviceListModel& model, ConsoleActions& actions, QWidget* parent)
    : CBaseListView(parent), model_(model), actions_(actions), proxy_(new DeviceSortProxy(this)) {
    setObjectName(QStringLiteral("BoardsView"));
    proxy_->setSourceModel(&model_);
    setModel(proxy_);
    setMouseTracking(true); // the hand follows the mouse while Ctrl is held
    // The delegate draws, in the name column, the icon DeviceStateIcon gives for each row's
    // StateRole value.
    setItemDelegateForColumn(
        DeviceListModel::NameColumn,
        new RoleIconDelegate(DeviceListModel::StateRole, DeviceStateIcon, this));
}

CBoardsView::~CBoardsView() {
    SaveState(kSettingsGroup);
}

void CBoardsView::InitialUpdate() {
    QList<int> widths;
    for (int column = 0; column < DeviceListModel::ColumnCount; ++column) {
        widths.append(DeviceListModel::DefaultColumnWidth(column));
    }
    // A state name is never cut by default: it is what the administrator scans the list for.
    int& status = widths[DeviceListModel::StatusColumn];
    // Example: if the model's default status width is narrower than the pixel width of the longest
    // of the three state names, that name's width becomes the default passed to RestoreState.
    for (const DeviceState state :
         {DeviceState::Unavailable, DeviceState::Available, DeviceState::Unknown}) {
        status = std::max(status, TextWidth(QString::fromLatin1(DeviceStateName(state))));
    }
    // Clamps a stored sort column: any value outside 0 to ColumnCount - 1, such as -1 or an index
    // from a wider list, becomes column 0.
    RestoreState(kSettingsGroup, widths, [](int stored) {
        return stored >= 0 && stored < DeviceListModel::ColumnCount ? stored : 0;
    });
}

void CBoardsView::contextMenuEvent(QContextMenuEvent* event) {
    if (!viewport()->rect().contains(viewport()->mapFromGlobal(event->globalPos()))) {
        return; // a right click on the header opens nothing
    }
    emit contextMenuOpening();
    QMenu menu(this);
    AddCommandItems(menu, {{actions_.addDevice, tr("&Add...\tIns")},
                           {actions_.editDevice, tr("&Edit...\tEnter")},
                           {actions_.removeDevice, tr("&Delete\tDel")},
                           {actions_.manageDevice, tr("&Manage")},
                           {actions_.checkGroup, tr("&Check Group")},
                           {actions_.uncheckGroup, tr("&Uncheck Group")},
                           {actions_.checkAllDevices, tr("C&heck all")},
                           {actions_.uncheckAllDevices, tr("U&ncheck all")}});
    menu.exec(event->globalPos());
}

void CBoardsView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Another button, or a double-click on empty space below the rows, gets the base class's
    // handling instead of a signal.
    if (event->button() != Qt::LeftButton || !indexAt(event->position().toPoint()).isValid()) {
        CBaseListView::mouseDoubleClickEvent(event);
        return;
    }
    if ((event->modifiers() & Qt::ControlModifier) != 0) {
        emit manageRequested();
    } else {
        emit editRequested();
    }
    event->accept();
}

void CBoardsView::mouseMoveEvent(QMouseEvent* event) {
    CBaseListView::mouseMoveEvent(event);
    // The modifiers are read on every move, so the hand also appears when Ctrl was pressed while
    // another window had the key focus.
    UpdateCursor((event->modifiers() & Qt::ControlModifier) != 0);
}

void CBoardsView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Control) {
        // Ctrl shows the hand at once without waiting for a mouse move; the key still goes on to
        // the base class below.
        UpdateCursor(true);
    }
    // Only Ctrl and Shift disqualify a key; Alt or other modifiers still count as plain.
    const bool plain = (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) == 0;
    // Delete emits removeRequested rather than triggering an action, and without a selection falls
    // through to the base class.
    if (event->key() == Qt::Key_Delete && plain && selectionModel()->hasSelection()) {
        emit removeRequested();
        event->accept();
        return;
    }
    // The keys the context menu names.
    if (event->key() == Qt::Key_Insert && plain) {
        actions_.addDevice->trigger();
        event->accept();
        return;
    }
    // Enter needs a selection as Delete does; Insert does not, since adding needs no row.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain &&
        selectionModel()->hasSelection()) {
        actions_.editDevice->trigger();
        event->accept();
        return;
    }
    CBaseListView::keyPressEvent(event);
}

void CBoardsView::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Control) {
        UpdateCursor(false);
    }
    CBaseListView::keyReleaseEvent(event);
}

void CBoardsView::UpdateCursor(bool ctrl) {
    // The global cursor position is used because key events carry no mouse position.
    const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
    if (ctrl && indexAt(at).isValid()) {
        viewport()->setCursor(Qt::PointingHandCursor);
    } else {
        viewport()->unsetCursor();
    }
}

} // namespace zlk
