/*
 * Sorts log rows through LogPaneModel::LessThan when the source is a LogPaneModel, and otherwise
 * through the base comparison on SortRole. Dynamic sorting re-sorts as rows arrive.
 */
#include "models/LogPaneSortProxy.h"

#include "models/LogPaneModel.h"

namespace zlk {

LogPaneSortProxy::LogPaneSortProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(LogPaneModel::SortRole);
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setDynamicSortFilter(true);
}

void LogPaneSortProxy::setSourceModel(QAbstractItemModel* model) {
    log_ = qobject_cast<const LogPaneModel*>(model);
    QSortFilterProxyModel::setSourceModel(model);
}

bool LogPaneSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    if (log_ != nullptr) {
        // lessThan receives source-model indices, so their rows address the model's deque
        // directly.
        return log_->LessThan(left.row(), right.row(), left.column());
    }
    return QSortFilterProxyModel::lessThan(left, right);
}

} // namespace zlk
