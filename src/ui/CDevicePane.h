#pragma once

#include <QWidget>

class QLineEdit;

namespace zlk {

class CBoardsView;
class DeviceListModel;

// The device list with a filter box above it. The filter narrows what the list shows as the
// user types; the counters, the enabling rules and the commands on checked devices keep
// counting every device, which the summary says while a filter is set.
//
// The view becomes a child of the pane; the model must outlive it. GUI thread only.
class CDevicePane : public QWidget {
    Q_OBJECT
public:
    CDevicePane(CBoardsView& view, DeviceListModel& model, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* FilterBox() const { return filter_; }
    // "" without a filter, else "Showing 3 of 5 devices; commands apply to every checked
    // device, shown or not."
    [[nodiscard]] QString Summary() const;

signals:
    void summaryChanged(const QString&); // the new summary

private:
    void Announce();

    CBoardsView& view_;
    DeviceListModel& model_;
    QLineEdit* filter_ = nullptr;
    QString announced_;
};

} // namespace zlk
