#pragma once

#include <QObject>
#include <set>

class QWidget;

namespace zlk {

class ConsoleEngine;
class DeviceListModel;
class UserPrompts;

// The Settings command: shows the settings dialog and acts on its result. On OK the settings
// are written to the store; when connection settings changed, every device gets a Refresh so
// that its worker picks up the new time-out, check period and certificate flags at once. A
// device busy with a request at that moment gets its Refresh when the request ends.
//
// Owned by the main window; the engine, the device list model and the prompts must outlive
// it. GUI thread only.
class SettingsCommand : public QObject {
    Q_OBJECT
public:
    SettingsCommand(ConsoleEngine& engine, DeviceListModel& devices, UserPrompts& prompts,
                    QWidget* window);

    // Shows the dialog modally and acts on its result; returns the result.
    int Run();
    // Acts on a result of the dialog (COptionsDlg::kWrite, kRefresh).
    void Act(int result);
    // Forgets the devices still waiting for their Refresh (the workspace was unloaded).
    void Forget() { waiting_.clear(); }
    [[nodiscard]] std::size_t WaitingForRefresh() const { return waiting_.size(); }

private:
    void RefreshIdle();

    ConsoleEngine& engine_;
    DeviceListModel& devices_;
    UserPrompts& prompts_;
    QWidget* window_;
    std::set<int> waiting_; // devids busy when the connection settings changed
};

} // namespace zlk
