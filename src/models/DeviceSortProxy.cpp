#include "models/DeviceSortProxy.h"

#include "models/DeviceListModel.h"

#include <algorithm>

namespace zlk {

DeviceSortProxy::DeviceSortProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(DeviceListModel::SortRole);
    setDynamicSortFilter(true);
}

void DeviceSortProxy::setSourceModel(QAbstractItemModel* model) {
    devices_ = qobject_cast<const DeviceListModel*>(model);
    QSortFilterProxyModel::setSourceModel(model);
}

bool DeviceSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    if (devices_ != nullptr) {
        return devices_->LessThan(left.row(), right.row(), left.column());
    }
    return QSortFilterProxyModel::lessThan(left, right);
}

void DeviceSortProxy::SetFilterText(const QString& text) {
    if (text == filter_) {
        return;
    }
    filter_ = text;
    invalidateRowsFilter();
}

bool DeviceSortProxy::filterAcceptsRow(int sourceRow, const QModelIndex& parent) const {
    if (filter_.isEmpty()) {
        return true;
    }
    static constexpr int kColumns[] = {DeviceListModel::NameColumn, DeviceListModel::GroupColumn,
                                       DeviceListModel::DescriptionColumn,
                                       DeviceListModel::HostColumn, DeviceListModel::StatusColumn};
    const QAbstractItemModel& source = *sourceModel();
    return std::ranges::any_of(kColumns, [&](int column) {
        return source.index(sourceRow, column, parent)
            .data()
            .toString()
            .contains(filter_, Qt::CaseInsensitive);
    });
}

} // namespace zlk
