#include "models/DeviceSortProxy.h"

#include "models/DeviceListModel.h"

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

} // namespace zlk
