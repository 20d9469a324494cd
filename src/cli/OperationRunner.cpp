/*
 * Runs one operation over the selected devices of a workspace and reports each device's result.
 * RunOperation loads the fleet, connects console output to the fleet's events, waits for the first
 * poll and lets the operation refuse itself before handing over to OperationRun. OperationRun
 * queues the request through DispatchRequest and keeps a pending result for each queued device. It
 * then blocks on the fleet's events until each pending device shows the finished request the
 * operation names, and turns that into a DeviceResult. On interruption the registry is unloaded
 * and every device still pending is reported as interrupted.
 */
#include "cli/OperationRunner.h"

#include "cli/DeviceReport.h"
#include "cli/Fleet.h"
#include "engine/Operations.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>

namespace zlk::cli {
namespace {

using Clock = std::chrono::steady_clock;

// With progress shown, every pane line reaches err; otherwise only non-Info lines do. In progress
// mode each line first returns to the start of the line and clears it, so it overwrites the
// progress line, which is written without a newline.
void ShowPaneLinesAndProgress(Fleet& fleet, Context& context) {
    bool terminal = context.showProgress;
    std::ostream& err = context.err;
    fleet.Events().OnPaneLine([&err, terminal](const std::string& text, LogPaneKind kind) {
        if (terminal || kind != LogPaneKind::Info) {
            err << (terminal ? "\r\033[K" : "") << text << "\n" << std::flush;
        }
    });
    if (terminal) {
        fleet.Events().OnProgress([&err](int /*devid*/, const std::string& file, std::uint64_t done,
                                         std::uint64_t total) {
            std::string name = std::filesystem::path(file).filename().string();
            // A total of 0 shows 100%. The size is rounded to the nearest megabyte: 1572864 bytes
            // gives (1572864 + 524288) / 1048576 = 2 MB.
            int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
            err << "\r\033[K" << name << ": " << percent << "% of " << (total + 524288) / 1048576
                << " MB" << std::flush;
        });
    }
}

// Unconfirmed counts as success here; ResultText gives it its own text.
Outcome Judge(const FinishedRequest& finished) {
    switch (finished.outcome) {
    case ExchangeOutcome::Done:
    case ExchangeOutcome::EndedByDevice:
    case ExchangeOutcome::Unconfirmed:
        return Outcome::Ok;
    case ExchangeOutcome::Interrupted:
        return Outcome::Interrupted;
    case ExchangeOutcome::NotSupported: // the device took the request but did not perform it
    case ExchangeOutcome::Failed:
        break;
    }
    return Outcome::Failed;
}

// The result text of a device: what it said, except that an unconfirmed upload says so.
std::string ResultText(const FinishedRequest& finished) {
    if (finished.outcome == ExchangeOutcome::Unconfirmed) {
        return "sent; the device answered HTTP " + std::to_string(finished.statusCode) +
               " without confirming";
    }
    return finished.info;
}

// A result not yet judged: Skipped, with no info and no time, until Queue or Finish overwrites
// those fields.
DeviceResult ResultOf(const DispatchedDevice& device) {
    return DeviceResult{device.fields.name,
                        Endpoint(device.fields),
                        DeviceStateName(device.state),
                        Outcome::Skipped,
                        "",
                        0};
}

// One operation over the selected devices: queue the requests, then report each device as
// its worker finishes.
class OperationRun {
public:
    OperationRun(Fleet& fleet, const Operation& op) : fleet_(fleet), op_(op) {}

    // Queues the request on every selected device that is available; the rest are skipped.
    void Queue(const std::vector<int>& devids) {
        CompanionEvents& events = fleet_.Events();
        DispatchResult dispatched = DispatchRequest(
            fleet_.Registry(), devids, Candidates::Named,
            [this, &events](TavrelBoard& board) {
                // Drops any finished request kept from before for this device, so WaitForOne waits
                // for this request rather than seeing an older one.
                events.ForgetFinished(board.Devid());
                started_[board.Devid()] = Clock::now();
                op_.request(board);
            },
            [&events] { return events.Interrupted(); });
        // names_ follows the order of devids, not the skipped and queued split; a devid in neither
        // list gets no name.
        std::map<int, std::string> names;
        for (const DispatchedDevice& device : dispatched.skipped) {
            DeviceResult result = ResultOf(device);
            result.info = "not available (" + result.state + ")";
            skipped_.push_back(result);
            names[device.devid] = device.fields.name;
        }
        for (const DispatchedDevice& device : dispatched.queued) {
            pending_[device.devid] = ResultOf(device);
            names[device.devid] = device.fields.name;
        }
        for (int devid : devids) {
            if (auto found = names.find(devid); found != names.end()) {
                names_.push_back(found->second);
            }
        }
    }

    // Reports every device; returns the exit status.
    int Report(DeviceReport& report) {
        // Skipped devices are reported first, then queued ones in the order they finish.
        for (const DeviceResult& result : skipped_) {
            report.Add(result);
        }
        while (!pending_.empty()) {
            int done = WaitForOne();
            if (done < 0) {
                break; // interrupted
            }
            report.Add(Finish(done, Judged(done)));
        }
        bool interrupted = fleet_.Events().Interrupted();
        if (interrupted) {
            // Stop the workers now: running uploads end at their next block.
            fleet_.Registry().Unload();
            // Iterates over a copy because Finish erases from pending_.
            for (auto& [devid, result] : std::map(pending_)) {
                report.Add(Finish(devid, {Outcome::Interrupted, "Interrupted"}));
            }
        }
        return report.Finish(interrupted);
    }

    [[nodiscard]] const std::vector<std::string>& Names() const { return names_; }

private:
    // Returns the devid of one pending device whose finished request is present. It returns -1
    // when WaitUntil came back without one, and Report takes that as an interruption.
    int WaitForOne() {
        int done = -1;
        fleet_.Events().WaitUntil([&] {
            for (const auto& [devid, result] : pending_) {
                if (fleet_.Events().Finished(devid, op_.finishedBy)) {
                    done = devid;
                    return true;
                }
            }
            return false;
        });
        return done;
    }

    std::pair<Outcome, std::string> Judged(int devid) {
        // Dereferenced unchecked: this is only called for a devid that WaitForOne has just found
        // finished.
        FinishedRequest finished = *fleet_.Events().Finished(devid, op_.finishedBy);
        Outcome outcome = Judge(finished);
        std::string info = ResultText(finished);
        if (outcome == Outcome::Ok && info.empty() && op_.successInfo) {
            info = op_.successInfo(pending_[devid].name);
        }
        return {outcome, info};
    }

    DeviceResult Finish(int devid, const std::pair<Outcome, std::string>& end) {
        DeviceResult result = pending_[devid];
        result.outcome = end.first;
        result.info = end.second;
        // Measured from the moment the dispatch callback stamped started_ for this device.
        result.seconds = std::chrono::duration<double>(Clock::now() - started_[devid]).count();
        pending_.erase(devid);
        return result;
    }

    Fleet& fleet_;
    const Operation& op_;
    std::vector<std::string> names_;
    std::vector<DeviceResult> skipped_;
    std::map<int, DeviceResult> pending_;
    std::map<int, Clock::time_point> started_;
};

} // namespace

int RunOperation(const Invocation& inv, Context& context, const Operation& op) {
    std::string path = WorkspacePath(inv);
    Fleet fleet(context.LoadSettings(), Fleet::Network::Devices);
    fleet.LoadWorkspace(path);
    std::vector<int> devids = fleet.Select(inv.selection);
    // Hooked before WaitFirstPoll so that lines from the first poll are shown too.
    ShowPaneLinesAndProgress(fleet, context);
    fleet.WaitFirstPoll(devids);
    // beforeQueue is skipped when the interruption came during the first poll.
    if (op.beforeQueue && !fleet.Events().Interrupted()) {
        if (auto stop = op.beforeQueue(fleet, devids)) {
            return *stop;
        }
    }
    OperationRun run(fleet, op);
    run.Queue(devids);
    // Built after Queue because it takes the names Queue gathered.
    DeviceReport report(context, inv, path, run.Names());
    return run.Report(report);
}

} // namespace zlk::cli
