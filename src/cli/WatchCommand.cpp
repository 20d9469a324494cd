// zlkctl watch: polls the selected devices at the check period, prints every state change and
// sends the report mails the console would send, until SIGINT or SIGTERM.

#include "cli/CliErrors.h"
#include "cli/Companion.h"
#include "cli/Fleet.h"
#include "cli/JsonWriter.h"
#include "cli/TextTable.h"
#include "engine/Operations.h"
#include "log/LogManager.h"
#include "mail/MailDriver.h"
#include "mail/SmtpClient.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <ostream>
#include <set>

namespace zlk::cli {
namespace {

std::string Now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

class Watcher {
public:
    Watcher(Fleet& fleet, Context& context, bool json, std::set<int> watched)
        : fleet_(fleet), context_(context), json_(json), watched_(std::move(watched)) {}

    // False when report mails are left unsent: Ctrl-C ended a transaction, or the queue
    // could not be emptied in time.
    bool Run() {
        while (!fleet_.Events().Interrupted()) {
            std::vector<DeviceChange> changes;
            fleet_.Events().WaitUntil([&] {
                changes = fleet_.Events().TakeChanges();
                return !changes.empty();
            });
            for (const DeviceChange& change : changes) {
                Handle(change);
            }
        }
        // Let the mails already queued go out, as the console would before it closes. The
        // same Ctrl-C ended a transaction in progress, so a hanging server does not hold us.
        fleet_.Host().Mail().WaitIdle(std::chrono::seconds(10));
        const std::size_t unsent = fleet_.Host().MailClient().QueuedMails() + cutByStop_->load();
        if (unsent != 0) {
            context_.err << "zlkctl: " << unsent << (unsent == 1 ? " report mail" : " report mails")
                         << " not sent\n";
        }
        return unsent == 0;
    }

private:
    void Handle(const DeviceChange& change) {
        if (!watched_.contains(change.devid)) {
            return;
        }
        if (change.mask == ChangeMask::kMailRequest) {
            if (auto mail = ReportMailFor(fleet_.Registry(), change.devid, change.mask)) {
                SmtpClient& client = fleet_.Host().MailClient();
                client.AddMailAsync(mail->senderName, mail->subject, mail->body,
                                    [&client, cut = cutByStop_](const MailOutcome& outcome) {
                                        if (!outcome.Sent() && client.Interrupted()) {
                                            ++*cut;
                                        }
                                    });
                Print(mail->senderName, "mail queued", mail->subject);
            }
            return;
        }
        LockedDevice board = fleet_.Registry().GetBoard(change.devid);
        if (!board) {
            return;
        }
        DeviceFields fields = board->Fields();
        DeviceState state = board->State();
        // Every device starts Unknown; DeviceState{} would be Unavailable and hide a device
        // that is down from the start.
        auto shown = shown_.try_emplace(change.devid, DeviceState::Unknown).first;
        if ((change.mask & ChangeMask::kState) == 0 || shown->second == state) {
            return;
        }
        shown->second = state;
        Print(fields.name, DeviceStateName(state), board->Status().statusText);
    }

    void Print(const std::string& name, const std::string& event, const std::string& info) {
        if (json_) {
            context_.out << JsonWriter()
                                .BeginObject()
                                .Field("time", Now())
                                .Field("device", name)
                                .Field("event", event)
                                .Field("info", info)
                                .EndObject()
                                .Text()
                         << "\n"
                         << std::flush;
        } else {
            context_.out << Now() << "  " << PrintableText(name) << "  " << event
                         << (info.empty() ? "" : "  (" + PrintableText(info) + ")") << "\n"
                         << std::flush;
        }
    }

    Fleet& fleet_;
    Context& context_;
    bool json_;
    std::set<int> watched_;
    std::map<int, DeviceState> shown_;
    // Report mails that the stop kept from going out; shared, since a mail still queued learns
    // its end when the client goes, after the watcher.
    std::shared_ptr<std::atomic<std::size_t>> cutByStop_ =
        std::make_shared<std::atomic<std::size_t>>(0);
};

} // namespace

int RunWatch(const Invocation& inv, Context& context) {
    std::string path = WorkspacePath(inv);
    AppSettings settings = context.LoadSettings();
    Fleet fleet(settings, Fleet::Network::Devices);
    fleet.LoadWorkspace(path);
    std::vector<int> devids = fleet.Select(inv.selection);
    if (devids.empty()) {
        context.err << "zlkctl: no device selected\n";
        return kExitFailed;
    }
    context.err << "watching " << devids.size() << " devices every " << settings.pingTimeout
                << " s; Ctrl-C stops\n"
                << std::flush;
    const bool mailsOut = Watcher(fleet, context, inv.json, {devids.begin(), devids.end()}).Run();
    return mailsOut ? kExitOk : kExitInterrupted;
}

} // namespace zlk::cli
