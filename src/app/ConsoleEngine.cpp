/*
 * Builds the engine host with the console's options and queues report mails. A device's fields and
 * state are copied under the registry lock and the lock is released. The mail is then built from
 * those copies and handed to the mail client asynchronously.
 */
#include "app/ConsoleEngine.h"

#include "engine/DeviceRegistry.h"
#include "engine/ReportMail.h"
#include "log/LogManager.h"
#include "mail/SmtpClient.h"

namespace zlk {
namespace {

EngineHostOptions Options(std::optional<AppSettings> fixed) {
    EngineHostOptions options;
    options.settings = std::move(fixed); // the log is the application's own
    // Mail is sent on a thread of its own, so a slow server cannot block the GUI thread.
    options.mailMode = MailMode::Thread;
    return options;
}

} // namespace

ConsoleEngine::ConsoleEngine(std::shared_ptr<EngineEvents> events, std::optional<AppSettings> fixed)
    : host_(std::move(events), Options(std::move(fixed))) {}

void ConsoleEngine::QueueReportMail(int devid) {
    LockedDevice board = host_.Registry().GetBoard(devid);
    if (!board) {
        return;
    }
    // Copies are taken so the mail can still be built after the lock is released.
    const DeviceFields fields = board->Fields();
    const DeviceState state = board->State();
    board.Release(); // the registry lock and the mail queue lock are never held together
    if (!fields.sendmail) {
        Log("UpdateBoardInfo. Mail send disabled: devid:%d. ", devid);
        return;
    }
    ReportMailText mail = BuildReportMail(fields, state);
    host_.MailClient().AddMailAsync(std::move(mail.senderName), std::move(mail.subject),
                                    std::move(mail.body));
}

std::size_t ConsoleEngine::WaitForAbandonedWorkers(std::chrono::milliseconds limit) {
    return host_.Registry().WaitForAbandonedWorkers(limit);
}

} // namespace zlk
