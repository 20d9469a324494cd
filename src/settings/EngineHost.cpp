/*
 * Builds and tears down the engine's long-lived parts: an optional log, the shared settings, the
 * web session, the device registry and the mail driver. The registry and the mail driver share one
 * settings pointer, and mail reads a fresh snapshot on each request. Teardown stops mail first,
 * then unloads devices and waits for their workers.
 */
#include "settings/EngineHost.h"

#include "engine/OpenFileLimit.h"
#include "engine/WebDeviceProtocol.h"
#include "log/LogManager.h"
#include "mail/MailDriver.h"
#include "mail/SmtpClient.h"
#include "settings/MailSettingsFrom.h"
#include "webproto/CZLKInetSession.h"

namespace zlk {

EngineHost::OwnedLog::OwnedLog(const std::optional<std::string>& folder) {
    if (folder) {
        // The path is plain concatenation: the folder "/var/zlk/" gives "/var/zlk/zlk.log", so the
        // folder must end with a separator.
        manager_ = std::make_unique<LogManager>(*folder + "zlk.log");
        InstallLogManager(manager_.get());
    }
}

EngineHost::OwnedLog::~OwnedLog() {
    if (manager_) {
        InstallLogManager(nullptr);
    }
}

// After the release manager_ is null, so ~OwnedLog skips uninstalling it and the manager stays
// installed.
void EngineHost::OwnedLog::Leak() {
    // Deliberately never freed: a worker that outlived every wait may still log.
    static_cast<void>(manager_.release());
}

// The members are built in their declared order: the log first, as ReadSettings logs.
EngineHost::EngineHost(std::shared_ptr<EngineEvents> events, EngineHostOptions options)
    : log_(options.logFolder), settings_(std::make_shared<SharedSettings>(
                                   options.settings ? *options.settings : store_.Read())),
      session_(std::make_shared<CZLKInetSession>()), events_(std::move(events)) {
    Log("EngineHost. Open file limit: %llu.",
        static_cast<unsigned long long>(RaiseOpenFileLimit()));
    // A protocol given in the options replaces the web protocol, which otherwise shares the
    // session built above.
    std::shared_ptr<DeviceProtocol> protocol =
        options.protocol ? options.protocol : std::make_shared<WebDeviceProtocol>(session_);
    registry_ = std::make_unique<DeviceRegistry>(events_, std::move(protocol), settings_);
    mailClient_ = std::make_unique<SmtpClient>();
    mail_ = std::make_unique<MailDriver>(
        *mailClient_, [settings = settings_] { return MailSettingsFrom(settings->Snapshot()); },
        std::move(options.mailArmed));
    if (options.mailMode == MailMode::Thread) {
        mail_->Start();
    }
}

EngineHost::~EngineHost() {
    mail_.reset(); // ends the transaction in progress, if any
    mailClient_.reset();
    registry_->Unload();
    const std::size_t running = registry_->WaitForAbandonedWorkers(DeviceRegistry::kExitWait);
    registry_.reset();
    if (running > 0) {
        Log("EngineHost. Workers still running at exit: %zu.", running);
        log_.Leak();
    }
}

} // namespace zlk
