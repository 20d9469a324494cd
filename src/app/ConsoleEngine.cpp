#include "app/ConsoleEngine.h"

#include "engine/DeviceRegistry.h"
#include "engine/ReportMail.h"
#include "engine/WebDeviceProtocol.h"
#include "log/LogManager.h"
#include "mail/MailDriver.h"
#include "mail/SmtpClient.h"
#include "settings/MailSettingsFrom.h"
#include "webproto/CZLKInetSession.h"

namespace zlk {

ConsoleEngine::ConsoleEngine(std::shared_ptr<EngineEvents> events, const AppSettings& settings)
    : settings_(std::make_shared<SharedSettings>(settings)),
      session_(std::make_shared<CZLKInetSession>()),
      registry_(std::make_unique<DeviceRegistry>(
          std::move(events), std::make_shared<WebDeviceProtocol>(session_), settings_)),
      mail_(std::make_unique<SmtpClient>()),
      mailDriver_(std::make_unique<MailDriver>(
          *mail_, [settings = settings_] { return MailSettingsFrom(settings->Snapshot()); })) {
    mailDriver_->Start();
}

ConsoleEngine::~ConsoleEngine() {
    registry_->Unload();
    registry_.reset(); // waits for abandoned workers before the session goes
    mailDriver_->Stop();
    mailDriver_.reset();
}

void ConsoleEngine::QueueReportMail(int devid) {
    LockedDevice board = registry_->GetBoard(devid);
    if (!board) {
        return;
    }
    const DeviceFields fields = board->Fields();
    const DeviceState state = board->State();
    board.Release(); // the registry lock and the mail queue lock are never held together
    if (!fields.sendmail) {
        Log("UpdateBoardInfo. Mail send disabled: devid:%d. ", devid);
        return;
    }
    ReportMailText mail = BuildReportMail(fields, state);
    mail_->AddMailAsync(std::move(mail.senderName), std::move(mail.subject), std::move(mail.body));
}

std::size_t ConsoleEngine::WaitForAbandonedWorkers(std::chrono::milliseconds limit) {
    return registry_->WaitForAbandonedWorkers(limit);
}

} // namespace zlk
