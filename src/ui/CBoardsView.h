#pragma once

#include "ui/CBaseListView.h"

class QAction;

namespace zlk {

class ConsoleActions;
class DeviceListModel;
class DeviceSortProxy;

// The device list pane: one row per device with its state icon, check box, connection, status
// texts and versions, over the device list model through its sort proxy. The layout
// ("Column%d", "SortColumn", "SortOrder") persists in "BoardsView"; a stored sort column
// outside 0 to 10 becomes 0, so a fresh installation sorts by name. The context menu shows the
// device commands of `actions` (their handling comes with device management).
//
// The model and the actions must outlive the view. GUI thread only.
class CBoardsView : public CBaseListView {
    Q_OBJECT
public:
    CBoardsView(DeviceListModel& model, ConsoleActions& actions, QWidget* parent = nullptr);
    ~CBoardsView() override;
    Q_DISABLE_COPY_MOVE(CBoardsView)

    static constexpr const char* kSettingsGroup = "BoardsView";

    // Reads the persisted layout; once, after the view is made.
    void InitialUpdate();
    [[nodiscard]] DeviceSortProxy& Proxy() const { return *proxy_; }

signals:
    // Double-click on a row; with Ctrl held, manageRequested instead.
    void editRequested();
    void manageRequested();
    // The Delete key, without Ctrl or Shift, with rows selected.
    void removeRequested();
    // Emitted before the context menu is built, so its commands' rules are fresh.
    void contextMenuOpening();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    // The hand over a row while Ctrl is held: a double-click there opens the web interface.
    void UpdateCursor(bool ctrl);

    DeviceListModel& model_;
    ConsoleActions& actions_;
    DeviceSortProxy* proxy_ = nullptr;
};

} // namespace zlk
