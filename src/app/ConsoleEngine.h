#pragma once

#include "engine/AppSettings.h"
#include "settings/EngineHost.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace zlk {

class DeviceRegistry;
class EngineEvents;
class SettingsStore;
class SmtpClient;

// The engine as the console runs it: the engine host (settings, the one HTTP session, the
// device registry reporting to `events`, the notification mail client drained by the mail
// driver on a thread of its own, so that a mail server that never answers cannot freeze the
// window), and the report mail the device list asks for.
//
// Made by the application after its log; destroyed last, after the window: the host unloads
// every device, waits for abandoned workers and stops the mail thread. GUI thread only.
class ConsoleEngine {
public:
    // `fixed`: settings used as they are and never read from or written to the store (tests);
    // none: the store's, read now.
    explicit ConsoleEngine(std::shared_ptr<EngineEvents> events,
                           std::optional<AppSettings> fixed = std::nullopt);

    [[nodiscard]] DeviceRegistry& Registry() const { return host_.Registry(); }
    [[nodiscard]] SharedSettings& Settings() const { return host_.Settings(); }
    [[nodiscard]] SettingsStore& Store() { return host_.Store(); }
    [[nodiscard]] SmtpClient& Mail() const { return host_.MailClient(); }

    // The device's report mail (the engine asked for it with an exact mail-request mask):
    // queued when the device's Send Mail is on, else only the log line "UpdateBoardInfo. Mail
    // send disabled: devid:%d. ". A device that is gone is ignored. The registry lock is
    // released before the mail is queued.
    void QueueReportMail(int devid);

    // Waits for workers that a destruction abandoned, at most `limit`; how many still run.
    std::size_t WaitForAbandonedWorkers(std::chrono::milliseconds limit);

private:
    EngineHost host_;
};

} // namespace zlk
