/*
 * Puts a filter line edit above the boards view and passes its trimmed text to the view's sort
 * proxy as the user types. Announce recomputes Summary after a filter change, a counters change or
 * rows entering or leaving the proxy, and emits summaryChanged only when the text differs from the
 * last one sent.
 */
#include "ui/CDevicePane.h"

#include "models/DeviceListModel.h"
#include "models/DeviceSortProxy.h"
#include "ui/CBoardsView.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace zlk {

CDevicePane::CDevicePane(CBoardsView& view, DeviceListModel& model, QWidget* parent)
    : QWidget(parent), view_(view), model_(model), filter_(new QLineEdit(this)) {
    setObjectName(QStringLiteral("DevicePane"));
    filter_->setObjectName(QStringLiteral("DeviceFilter"));
    filter_->setPlaceholderText(tr("Filter devices by name, group, address, description or "
                                   "state"));
    filter_->setClearButtonEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(filter_);
    layout->addWidget(&view_);

    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Trimming means spaces alone, such as "  ", give an empty filter and so an empty summary.
        view_.Proxy().SetFilterText(text.trimmed());
        Announce();
    });
    connect(&model_, &DeviceListModel::countersChanged, this, &CDevicePane::Announce);
    connect(&view_.Proxy(), &QAbstractItemModel::rowsInserted, this, &CDevicePane::Announce);
    connect(&view_.Proxy(), &QAbstractItemModel::rowsRemoved, this, &CDevicePane::Announce);
}

QString CDevicePane::Summary() const {
    if (view_.Proxy().FilterText().isEmpty()) {
        return {};
    }
    // The first number counts the rows the proxy shows, the second all devices from the model's
    // counters; for example 3 of 5.
    return tr("Showing %1 of %2 devices; commands apply to every checked device, shown or not.")
        .arg(view_.Proxy().rowCount())
        .arg(model_.Counters().all);
}

void CDevicePane::Announce() {
    QString summary = Summary();
    if (summary != announced_) {
        announced_ = summary;
        emit summaryChanged(announced_);
    }
}

} // namespace zlk
