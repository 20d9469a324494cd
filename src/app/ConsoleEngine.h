#pragma once

#include "engine/AppSettings.h"

#include <chrono>
#include <cstddef>
#include <memory>

namespace zlk {

class CZLKInetSession;
class DeviceRegistry;
class EngineEvents;
class MailDriver;
class SmtpClient;

// The engine as the console runs it: the shared settings, the one HTTP session, the device
// registry reporting to `events`, and the notification mail client drained by a MailDriver on
// a thread of its own (so a mail server that never answers cannot freeze the window).
//
// Made by the application after the log; destroyed last, after the window: the destructor
// unloads every device, waits for abandoned workers and then stops the mail thread (after
// the transaction in progress). GUI thread only, except what the members say.
class ConsoleEngine {
public:
    ConsoleEngine(std::shared_ptr<EngineEvents> events, const AppSettings& settings);
    ~ConsoleEngine();
    ConsoleEngine(const ConsoleEngine&) = delete;
    ConsoleEngine& operator=(const ConsoleEngine&) = delete;
    ConsoleEngine(ConsoleEngine&&) = delete;
    ConsoleEngine& operator=(ConsoleEngine&&) = delete;

    [[nodiscard]] DeviceRegistry& Registry() const { return *registry_; }
    [[nodiscard]] SharedSettings& Settings() const { return *settings_; }
    [[nodiscard]] SmtpClient& Mail() const { return *mail_; }

    // The device's report mail (the engine asked for it with an exact mail-request mask):
    // queued when the device's Send Mail is on, else only the log line "UpdateBoardInfo. Mail
    // send disabled: devid:%d. ". A device that is gone is ignored. The registry lock is
    // released before the mail is queued.
    void QueueReportMail(int devid);

    // Waits for workers that a destruction abandoned, at most `limit`; how many still run.
    std::size_t WaitForAbandonedWorkers(std::chrono::milliseconds limit);

private:
    std::shared_ptr<SharedSettings> settings_;
    std::shared_ptr<CZLKInetSession> session_;
    std::unique_ptr<DeviceRegistry> registry_;
    std::unique_ptr<SmtpClient> mail_;
    std::unique_ptr<MailDriver> mailDriver_;
};

} // namespace zlk
