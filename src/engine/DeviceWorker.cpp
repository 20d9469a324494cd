// The device worker: waits for a request or the check period, polls, performs requests.

#include "engine/BackupFolders.h"
#include "engine/DeviceCore.h"
#include "log/LogManager.h"
#include "webproto/DeviceExchange.h"

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace zlk {
namespace {

// Marks the device busy for one request and idle again exactly once, on every path out of
// it, with the busy count and the events kept in step. Counted per request, so that a worker
// abandoned by an edit and its replacement never end each other's busy time.
class BusyScope {
public:
    explicit BusyScope(DeviceCore& core) : core_(core) {
        if (core_.busyRequests.fetch_add(1) == 0) {
            const EngineContext& context = core_.Context();
            context.busyCount->fetch_add(1);
            context.events->BusyChanged(core_.Devid(), context.generation, true);
        }
    }
    ~BusyScope() { End(); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

    void End() {
        if (ended_) {
            return;
        }
        ended_ = true;
        if (core_.busyRequests.fetch_sub(1) == 1) {
            const EngineContext& context = core_.Context();
            context.busyCount->fetch_sub(1);
            context.events->BusyChanged(core_.Devid(), context.generation, false);
        }
    }

private:
    DeviceCore& core_;
    bool ended_ = false;
};

class Worker {
public:
    Worker(const std::shared_ptr<DeviceCore>& core, const std::shared_ptr<WorkerRun>& run)
        : core_(*core), run_(*run), stop_(run->Stop()), context_(core->Context()),
          devid_(core->Devid()), threadId_(static_cast<int>(::gettid())) {}

    void Run();

private:
    void Poll();
    [[nodiscard]] std::chrono::steady_clock::time_point
    PeriodAfter(std::chrono::steady_clock::time_point start) const;
    void Perform(const ActionRequest& request);
    ExchangeResult PerformItems(const ActionRequest& request, bool& failed);
    ExchangeResult Exchange(DeviceAction action, const std::string& file, const std::string& extra);
    ExchangeResult Backup();
    void SkipFirmwareUpdate(const ExchangeResult& backup);
    [[nodiscard]] ExchangeOptions Options() const;
    [[nodiscard]] ExchangeHooks Hooks(DeviceAction action) const;
    // Reports the end of a request; a stopped worker's request always ended Interrupted.
    void Finished(DeviceAction action, bool result, const ExchangeResult& last) {
        const ExchangeOutcome outcome =
            stop_.IsRequested() ? ExchangeOutcome::Interrupted : last.outcome;
        context_.events->RequestFinished(RequestReport{devid_, context_.generation, action, result,
                                                       outcome, last.info, last.statusCode});
    }

    DeviceCore& core_;
    WorkerRun& run_;
    StopSignal& stop_;
    const EngineContext& context_;
    const int devid_;
    const int threadId_;
};

void Worker::Run() {
    run_.PublishThreadId(threadId_);
    Log("%s devid:%d. threadid:%d.", run_.StartedLine(), devid_, threadId_);
    Log("Run. Entering: devid:%d. threadid:%d.", devid_, threadId_);
    if (context_.firstPollGate) {
        context_.firstPollGate->Wait(); // a workspace is loading: poll once it is loaded
    }
    // The period runs from the start of one poll to the start of the next, so a slow poll
    // (a busy network, a device that answers late) does not push every later poll back.
    std::chrono::steady_clock::time_point pollDue = std::chrono::steady_clock::now();
    while (!stop_.IsRequested()) {
        const std::uint64_t waitMs = core_.waitPeriodMs.load();
        const auto deadline = waitMs == 0 ? std::chrono::steady_clock::now() : pollDue;
        if (!core_.WaitForWake(deadline)) {
            Log("Run. Wait timeout: devid:%d. threadid:%d.", devid_, threadId_);
            const auto pollStart = std::chrono::steady_clock::now();
            if (waitMs == 0) {
                core_.waitPeriodMs = CheckPeriodMs(context_.settings->Snapshot());
            }
            pollDue = PeriodAfter(pollStart);
            Poll();
            continue;
        }
        Log("Run. Event signaled: devid:%d. threadid:%d.", devid_, threadId_);
        if (stop_.IsRequested()) {
            break;
        }
        std::optional<ActionRequest> request = core_.TakeNewest();
        if (!request) {
            continue;
        }
        Log("Run. CurrentAction: %d. threadid:%d.", static_cast<int>(request->action), threadId_);
        Perform(*request);
        // A request restarts the wait: after a reboot the device shows Unavailable for a whole
        // period, not until an immediate poll finds it still up.
        pollDue = std::max(pollDue, PeriodAfter(std::chrono::steady_clock::now()));
    }
}

std::chrono::steady_clock::time_point
Worker::PeriodAfter(std::chrono::steady_clock::time_point start) const {
    // A wait of more than 24 days (a stored period of -1) ends there; it cannot overflow.
    return start + std::chrono::milliseconds(
                       std::min<std::uint64_t>(core_.waitPeriodMs.load(), 0x7FFFFFFF));
}

ExchangeOptions Worker::Options() const {
    AppSettings settings = context_.settings->Snapshot();
    ExchangeOptions options;
    options.requestTimeoutSeconds = settings.requestTimeout;
    options.ignoreUnknownAuthority = settings.ignoreUnknownAuthority;
    options.ignoreInvalidDate = settings.ignoreInvalidDate;
    options.ignoreInvalidName = settings.ignoreInvalidName;
    options.backupFolder = settings.backupFolder;
    return options;
}

ExchangeHooks Worker::Hooks(DeviceAction action) const {
    // The hooks run on this thread during the exchange; they capture the shared events so
    // they never outlive what they call.
    std::shared_ptr<EngineEvents> events = context_.events;
    int devid = devid_;
    std::uint64_t generation = context_.generation;
    return ExchangeHooks{[events](const std::string& text, int level) {
                             events->AddLogPaneLine(text, static_cast<LogPaneKind>(level));
                         },
                         [events, devid, generation, action](
                             const std::string& file, std::uint64_t done, std::uint64_t total) {
                             events->TransferProgress(devid, generation, action, file, done, total);
                         }};
}

void Worker::Poll() {
    DeviceStatus status = core_.Status();
    ExchangeResult result = context_.protocol->QueryStatus(core_.Target(), Options(), stop_,
                                                           Hooks(DeviceAction::GetInfo), status);
    core_.SetStatus(status);
    core_.ChangeBoardState(result.result ? DeviceState::Available : DeviceState::Unavailable,
                           stop_);
}

ExchangeResult Worker::Exchange(DeviceAction action, const std::string& file,
                                const std::string& extra) {
    if (action == DeviceAction::BackupDownload) {
        return Backup();
    }
    ExchangeResult result = context_.protocol->DoBoardAction(core_.Target(), action, file, extra,
                                                             Options(), stop_, Hooks(action));
    if (!file.empty()) {
        core_.fileSent = result.fileSent;
    }
    return result;
}

// A backup goes only into the device's own folder inside the backup folder; a device whose
// name would lead anywhere else gets the protocol's own refusal without any file access.
ExchangeResult Worker::Backup() {
    ExchangeOptions options = Options();
    DeviceTarget target = core_.Target();
    if (!DeviceBackupFolder(options.backupFolder, target.name)) {
        Log("Run. Backup refused, no device folder inside the backup folder: devid:%d. name:%s.",
            devid_, target.name.c_str());
        return RefuseBackup(target, options, Hooks(DeviceAction::BackupDownload));
    }
    return context_.protocol->DoBoardAction(target, DeviceAction::BackupDownload, {}, {}, options,
                                            stop_, Hooks(DeviceAction::BackupDownload));
}

ExchangeResult Worker::PerformItems(const ActionRequest& request, bool& failed) {
    ExchangeResult result;
    const DeviceAction action = request.action;
    if (request.items.empty()) {
        result = Exchange(action, {}, {});
        failed = !result.result;
    } else if (action == DeviceAction::UploadLogo) {
        // Queued in the upload's order (TavrelBoard::LogoUpload).
        auto item = [&request](std::size_t i) {
            return i < request.items.size() ? request.items[i] : std::string();
        };
        const CompanyDetails details{item(0), item(1), item(2), item(3), item(4), item(5)};
        result = context_.protocol->DoLogoUploadAction(core_.Target(), details, Options(), stop_,
                                                       Hooks(action));
        failed = !result.result;
    } else if (action == DeviceAction::UploadScenario) {
        // Queued as (extension, archive).
        const std::string& extension = request.items[0];
        const std::string archive = request.items.size() > 1 ? request.items[1] : std::string();
        result = Exchange(action, archive, extension);
        failed = !result.result;
    } else {
        for (const std::string& item : request.items) {
            if (stop_.IsRequested()) {
                break;
            }
            result = Exchange(action, item, {});
            if (!result.result) {
                failed = true;
                break;
            }
        }
    }
    return result;
}

void Worker::Perform(const ActionRequest& request) {
    const DeviceAction action = request.action;
    if (action == DeviceAction::None) {
        Log("Run. Refreshing: devid:%d. threadid:%d.", devid_, threadId_);
        core_.ChangeBoardState(DeviceState::Unavailable, stop_);
        core_.waitPeriodMs = 0;
        Finished(action, true, ExchangeResult{true, {}, false, ExchangeOutcome::Done});
        return;
    }
    BusyScope busy(core_);
    if (action == DeviceAction::FirmwareUpdate && request.backupFirst) {
        ExchangeResult backup = Backup();
        // Not supported is a success of the exchange, but no backup was written.
        const bool backedUp = backup.outcome == ExchangeOutcome::Done;
        Finished(DeviceAction::BackupDownload, backedUp, backup);
        if (!backedUp || stop_.IsRequested()) {
            if (!stop_.IsRequested()) {
                SkipFirmwareUpdate(backup);
            }
            return;
        }
    }
    if (action == DeviceAction::FirmwareUpdate) {
        ExchangeResult stopped = Exchange(DeviceAction::StopServices, {}, {});
        if (!stopped.result) {
            busy.End();
            Finished(action, false, stopped);
            return;
        }
    }
    bool failed = false;
    ExchangeResult result;
    if (!stop_.IsRequested()) {
        result = PerformItems(request, failed);
    }
    if (!stop_.IsRequested() &&
        (failed || action == DeviceAction::FirmwareUpdate || action == DeviceAction::Reboot)) {
        core_.ChangeBoardState(DeviceState::Unavailable, stop_);
    }
    busy.End();
    Finished(action, !failed && !stop_.IsRequested(), result);
}

// The firmware update does not go out without the backup it was asked to follow; the pane
// line says why the backup failed, so the user need not look it up.
void Worker::SkipFirmwareUpdate(const ExchangeResult& backup) {
    const DeviceAction action = DeviceAction::FirmwareUpdate;
    std::string reason = "Firmware update skipped: backup failed";
    if (!backup.info.empty()) {
        reason += " (" + backup.info + ")";
    }
    Log("Run. Firmware update skipped, backup failed: devid:%d. threadid:%d.", devid_, threadId_);
    context_.events->AddLogPaneLine(ActionPaneLine(core_.Name(), action, reason),
                                    LogPaneKind::Error);
    if (!backup.result) { // a failed request; an unsupported answer reached the device
        core_.ChangeBoardState(DeviceState::Unavailable, stop_);
    }
    Finished(action, false, ExchangeResult{false, reason, false, ExchangeOutcome::Failed});
}

} // namespace

void RunWorker(const std::shared_ptr<DeviceCore>& core, const std::shared_ptr<WorkerRun>& run) {
    {
        Worker worker(core, run);
        worker.Run();
    }
    run->MarkEnded();
}

} // namespace zlk
