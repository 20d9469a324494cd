#pragma once

#include <QSortFilterProxyModel>
#include <vector>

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
    // Every source row, those the filter hides included, in the order the list shows them
    // (hidden rows where they would stand): commands act on checked devices whether shown or
    // not. Costs a sort only while a filter is set.
    [[nodiscard]] std::vector<int> SourceRowsInDisplayOrder() const;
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
