/*
 * Runs the settings dialog, saves its result and refreshes the devices when the dialog asks for
 * it. Act refreshes idle devices at once and keeps the busy ones in waiting_. Each change of the
 * device counters retries them until the set is empty.
 */
#include "app/SettingsCommand.h"

#include "app/ConsoleEngine.h"
#include "engine/DeviceRegistry.h"
#include "log/LogManager.h"
#include "mail/SmtpClient.h"
#include "models/DeviceListModel.h"
#include "settings/SettingsStore.h"
#include "ui/COptionsDlg.h"
#include "ui/UserPrompts.h"

namespace zlk {

SettingsCommand::SettingsCommand(ConsoleEngine& engine, DeviceListModel& devices,
                                 UserPrompts& prompts, QWidget* window)
    : QObject(window), engine_(engine), devices_(devices), prompts_(prompts), window_(window) {
    // A request that ends changes the busy counter: that is when a waiting device is served.
    connect(&devices_, &DeviceListModel::countersChanged, this, [this] {
        // A pass runs only when work is pending, so counter changes do nothing once every device
        // has been refreshed.
        if (!waiting_.empty()) {
            RefreshIdle();
        }
    });
}

int SettingsCommand::Run() {
    COptionsDlg dialog(
        engine_.Settings(), prompts_,
        [this] {
            return engine_.Mail().AddMailWithOutcome(
                "JT-Tavrel Configuration Console", "Test email",
                "This is a test email from JT-Tavrel Configuration Console");
        },
        window_);
    const int result = dialog.exec();
    Act(result);
    return result;
}

void SettingsCommand::Act(int result) {
    // A failed save is only reported; the refresh below still runs.
    if ((result & COptionsDlg::kWrite) != 0 &&
        !engine_.Store().Write(engine_.Settings().Snapshot())) {
        prompts_.Show(window_, tr("The settings could not be saved."), UserPrompts::Icon::Error,
                      QString::fromStdString(SettingsFilePath()));
    }
    if ((result & COptionsDlg::kRefresh) == 0) {
        return;
    }
    // Every registered device is queued, not just the checked ones; ids already waiting merge in
    // the set.
    const std::vector<int> devids = engine_.Registry().Devids();
    waiting_.insert(devids.begin(), devids.end());
    RefreshIdle();
}

void SettingsCommand::RefreshIdle() {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        LockedDevice board = engine_.Registry().GetBoard(*it);
        // A device the registry no longer has is dropped from the set instead of being retried.
        if (!board) {
            it = waiting_.erase(it); // removed meanwhile
            continue;
        }
        if (board->Busy()) {
            ++it;
            continue;
        }
        board->Refresh();
        it = waiting_.erase(it);
    }
}

} // namespace zlk
