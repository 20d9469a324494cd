#pragma once

#include <QSortFilterProxyModel>

namespace zlk {

class DeviceListModel;

// Sorts the device list by DeviceListModel::SortRole: byte-wise texts (the host column by the
// address alone), "No" before "Yes", Unavailable before Available before Unknown; descending
// reverses it. Rows that compare equal keep the model's order. With the model as source it
// compares the model's cached keys directly; any other source is compared through SortRole.
//
// Dynamic: a change moves only the changed row, and only when its sort key changed. A text
// filter can be set later through the usual QSortFilterProxyModel calls.
class DeviceSortProxy : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit DeviceSortProxy(QObject* parent = nullptr);
    void setSourceModel(QAbstractItemModel* model) override;

protected:
    [[nodiscard]] bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    const DeviceListModel* devices_ = nullptr;
};

} // namespace zlk
