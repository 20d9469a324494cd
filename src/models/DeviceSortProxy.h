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
// filter (SetFilterText) hides rows without changing the source.
class DeviceSortProxy : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit DeviceSortProxy(QObject* parent = nullptr);
    void setSourceModel(QAbstractItemModel* model) override;

    // Shows only the rows whose name, group, description, address or state contains `text`,
    // ignoring case; empty shows every row. The source model keeps every row.
    void SetFilterText(const QString& text);
    [[nodiscard]] const QString& FilterText() const { return filter_; }

protected:
    [[nodiscard]] bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    [[nodiscard]] bool filterAcceptsRow(int sourceRow, const QModelIndex& parent) const override;

private:
    const DeviceListModel* devices_ = nullptr;
    QString filter_;
};

} // namespace zlk
