/*
 * Sorts and filters the device list for the views. When the source is a DeviceListModel,
 * comparisons go straight to its LessThan on cached keys; any other source goes through SortRole
 * in the base class. A case-insensitive text filter over five columns hides rows.
 * SourceRowsInDisplayOrder rebuilds the shown order for every source row and sorts them itself
 * only while a filter is set.
 */
#include "models/DeviceSortProxy.h"

#include "models/DeviceListModel.h"

#include <algorithm>

namespace zlk {

DeviceSortProxy::DeviceSortProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(DeviceListModel::SortRole);
    setDynamicSortFilter(true);
}

void DeviceSortProxy::setSourceModel(QAbstractItemModel* model) {
    // Null when the source is not a DeviceListModel, which sends lessThan to the base class
    // comparison.
    devices_ = qobject_cast<const DeviceListModel*>(model);
    QSortFilterProxyModel::setSourceModel(model);
}

bool DeviceSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    if (devices_ != nullptr) {
        // The left index's column serves for both sides, since the proxy only compares cells of
        // its sort column.
        return devices_->LessThan(left.row(), right.row(), left.column());
    }
    return QSortFilterProxyModel::lessThan(left, right);
}

std::vector<int> DeviceSortProxy::SourceRowsInDisplayOrder() const {
    std::vector<int> rows;
    // With no filter every source row is shown, so mapping each proxy row back to the source
    // already gives the display order.
    if (filter_.isEmpty() || sourceModel() == nullptr) {
        rows.reserve(static_cast<std::size_t>(rowCount()));
        for (int row = 0; row < rowCount(); ++row) {
            rows.push_back(mapToSource(index(row, 0)).row());
        }
        return rows;
    }
    const int count = sourceModel()->rowCount();
    rows.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row) {
        rows.push_back(row);
    }
    const int column = sortColumn();
    // Unsorted (-1): the source order is the display order.
    if (column < 0) {
        return rows;
    }
    const bool descending = sortOrder() == Qt::DescendingOrder;
    // The arguments are swapped for descending order rather than the result negated. Together with
    // stable_sort, this keeps equal rows in source order in both directions.
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
        const QModelIndex left = sourceModel()->index(a, column);
        const QModelIndex right = sourceModel()->index(b, column);
        return descending ? lessThan(right, left) : lessThan(left, right);
    });
    return rows;
}

void DeviceSortProxy::SetFilterText(const QString& text) {
    if (text == filter_) {
        return;
    }
    filter_ = text;
    // Only the rows filter is re-run through filterAcceptsRow; the sort is left as it is.
    invalidateRowsFilter();
}

bool DeviceSortProxy::filterAcceptsRow(int sourceRow, const QModelIndex& parent) const {
    if (filter_.isEmpty()) {
        return true;
    }
    // Only these five columns are searched, and only through their display text.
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
