#pragma once

#include "engine/AppSettings.h"
#include "engine/DeviceProtocol.h"
#include "engine/DeviceRegistry.h"
#include "engine/EngineEvents.h"
#include "settings/SettingsStore.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zlk {

class CZLKInetSession;
class LogManager;
class MailDriver;
class SmtpClient;

// How the report mails are paced: by the caller's event loop, or on a thread of the driver's
// own (see MailDriver).
enum class MailMode { Tick, Thread };

struct EngineHostOptions {
    // A log of the host's own, "<logFolder>zlk.log", installed for the host's lifetime; none:
    // whatever log the process has installed (if any) is used.
    std::optional<std::string> logFolder{};
    // Fixed settings, neither read from nor written to the store; none: ReadSettings.
    std::optional<AppSettings> settings{};
    // The device protocol; none: the web protocol over the host's session.
    std::shared_ptr<DeviceProtocol> protocol{};
    MailMode mailMode = MailMode::Thread;
    // Tick mode: called (on any thread) each time the mail timer is armed; see MailDriver.
    std::function<void()> mailArmed{};
};

// Everything a front end runs the engine with, built in the order each part needs the ones
// before it: the log, the settings, the network session, the device protocol, the caller's
// events, the device registry, the mail client and its driver. The destructor tears them down
// in reverse and waits for the workers abandoned by the last unload before the session and
// the log go; a worker that still runs after DeviceRegistry::kExitWait keeps the host's log
// installed (it is left for the process exit) so that it never logs into a freed manager.
//
// Created and destroyed on the user-interface thread (zlkctl's main thread), which is then
// the registry's thread.
class EngineHost {
public:
    explicit EngineHost(std::shared_ptr<EngineEvents> events, EngineHostOptions options = {});
    ~EngineHost();
    EngineHost(const EngineHost&) = delete;
    EngineHost& operator=(const EngineHost&) = delete;
    EngineHost(EngineHost&&) = delete;
    EngineHost& operator=(EngineHost&&) = delete;

    [[nodiscard]] DeviceRegistry& Registry() const { return *registry_; }
    [[nodiscard]] SharedSettings& Settings() const { return *settings_; }
    // The settings store of this run: its WriteIfRead writes only what ReadSettings read.
    [[nodiscard]] SettingsStore& Store() { return store_; }
    [[nodiscard]] MailDriver& Mail() const { return *mail_; }
    [[nodiscard]] SmtpClient& MailClient() const { return *mailClient_; }
    [[nodiscard]] CZLKInetSession& Session() const { return *session_; }
    [[nodiscard]] EngineEvents& Events() const { return *events_; }

private:
    // Installs a log manager (when given a folder) for its lifetime, unless Leak() hands it
    // to the process exit.
    class OwnedLog {
    public:
        explicit OwnedLog(const std::optional<std::string>& folder);
        ~OwnedLog();
        OwnedLog(const OwnedLog&) = delete;
        OwnedLog& operator=(const OwnedLog&) = delete;
        OwnedLog(OwnedLog&&) = delete;
        OwnedLog& operator=(OwnedLog&&) = delete;
        void Leak();

    private:
        std::unique_ptr<LogManager> manager_;
    };

    // In construction order; the destructor undoes them in reverse.
    OwnedLog log_;
    SettingsStore store_;
    std::shared_ptr<SharedSettings> settings_;
    std::shared_ptr<CZLKInetSession> session_;
    std::shared_ptr<EngineEvents> events_;
    std::unique_ptr<DeviceRegistry> registry_;
    std::unique_ptr<SmtpClient> mailClient_;
    std::unique_ptr<MailDriver> mail_;
};

} // namespace zlk
