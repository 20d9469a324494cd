#pragma once

#include <QSortFilterProxyModel>

namespace zlk {

class LogPaneModel;

// Sorts the log pane: Type by kind, Date by arrival (older first), Description without regard
// to letter case; descending reverses it. Rows that compare equal keep their arrival order.
class LogPaneSortProxy : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit LogPaneSortProxy(QObject* parent = nullptr);
    void setSourceModel(QAbstractItemModel* model) override;

protected:
    [[nodiscard]] bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    const LogPaneModel* log_ = nullptr;
};

} // namespace zlk
