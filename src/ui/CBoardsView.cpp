#include "ui/CBoardsView.h"

#include "models/DeviceListModel.h"
#include "models/DeviceSortProxy.h"
#include "ui/CommandIcons.h"
#include "ui/ConsoleActions.h"
#include "ui/RoleIconDelegate.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>

namespace zlk {

CBoardsView::CBoardsView(DeviceListModel& model, ConsoleActions& actions, QWidget* parent)
    : CBaseListView(parent), model_(model), actions_(actions), proxy_(new DeviceSortProxy(this)) {
    setObjectName(QStringLiteral("BoardsView"));
    proxy_->setSourceModel(&model_);
    setModel(proxy_);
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
    RestoreState(kSettingsGroup, widths, [](int stored) {
        return stored >= 0 && stored < DeviceListModel::ColumnCount ? stored : 0;
    });
}

void CBoardsView::contextMenuEvent(QContextMenuEvent* event) {
    if (!viewport()->rect().contains(viewport()->mapFromGlobal(event->globalPos()))) {
        return; // a right click on the header opens nothing
    }
    QMenu menu(this);
    menu.addAction(actions_.addDevice);
    menu.addAction(actions_.editDevice);
    menu.addAction(actions_.removeDevice);
    menu.addAction(actions_.manageDevice);
    menu.addAction(actions_.checkGroup);
    menu.addAction(actions_.uncheckGroup);
    menu.addAction(actions_.checkAllDevices);
    menu.addAction(actions_.uncheckAllDevices);
    menu.exec(event->globalPos());
}

} // namespace zlk
