/*
 * Implements DeviceProtocol with no network for engine tests. QueryStatus, DoBoardAction and
 * DoLogoUploadAction all pass through Call, which records a ScriptedCall, takes its result from a
 * per-device poll queue or a per-action queue, and may park the calling worker until Open or its
 * stop. Tests fill the queues and set a hold before the engine calls, then read Calls, Actions or
 * PollCount. One mutex guards all state, and one condition variable serves both Open waking held
 * calls and WaitHeld seeing a call parked.
 */
#pragma once

// A device protocol whose results the test chooses per call, with no network. Every call is
// recorded (and noted in the events' timeline when a recorder is given); calls can be held
// until the test opens them or the exchange is asked to stop.

#include "engine/DeviceProtocol.h"
#include "support/RecordingEngineEvents.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zlk::test {

// What one call carried; for a logo upload, file holds the logo and extra the website.
struct ScriptedCall {
    int devid = 0;
    DeviceAction action = DeviceAction::None;
    std::string file;
    std::string extra;
    // The address the call went to, so a test can see an edited address reach the protocol.
    std::string address;
};

class ScriptedProtocol : public DeviceProtocol {
public:
    explicit ScriptedProtocol(std::shared_ptr<RecordingEngineEvents> timeline = nullptr)
        : timeline_(std::move(timeline)) {}

    // The next poll results of a device, in order; later polls answer the default.
    void ScriptPolls(int devid, std::vector<bool> results) {
        std::lock_guard lock(mutex_);
        for (bool ok : results) {
            // Appended, so a second call queues behind results not yet used.
            polls_[devid].push_back(ok);
        }
    }
    // Answers polls of any device whose queue is empty.
    void SetPollDefault(bool ok) {
        std::lock_guard lock(mutex_);
        pollDefault_ = ok;
    }
    // The next results of an action on any device, in order; later calls succeed.
    void ScriptAction(DeviceAction action, std::vector<bool> results) {
        std::lock_guard lock(mutex_);
        for (bool ok : results) {
            // One queue per action, shared by all devices: whichever device calls first takes the
            // front result.
            actions_[action].push_back(ok);
        }
    }
    // Holds every call that `match` accepts until Open(), or until its stop is requested
    // (and then `ignoreStop` longer, to play an exchange that is slow to give up).
    void Hold(std::function<bool(const ScriptedCall&)> match,
              std::chrono::milliseconds ignoreStop = std::chrono::milliseconds(0)) {
        std::lock_guard lock(mutex_);
        // Replaces any earlier hold and closes again after an Open, so only one hold applies at a
        // time.
        hold_ = std::move(match);
        ignoreStop_ = ignoreStop;
        open_ = false;
    }
    void Open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
            // Clearing the matcher lets later calls pass straight through; the notify runs after
            // the lock is released.
            hold_ = nullptr;
        }
        changed_.notify_all();
    }
    // Waits until `count` calls are being held.
    bool WaitHeld(int count = 1, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // False if fewer than count calls are held when the limit runs out.
        return changed_.wait_for(lock, limit, [&] { return held_ >= count; });
    }

    [[nodiscard]] std::vector<ScriptedCall> Calls(int devid = -1) const {
        std::lock_guard lock(mutex_);
        std::vector<ScriptedCall> calls;
        for (const ScriptedCall& call : calls_) {
            // A negative devid returns every call, in call order.
            if (devid < 0 || call.devid == devid) {
                calls.push_back(call);
            }
        }
        return calls;
    }
    [[nodiscard]] std::vector<DeviceAction> Actions(int devid) const {
        std::vector<DeviceAction> actions;
        for (const ScriptedCall& call : Calls(devid)) {
            actions.push_back(call.action);
        }
        return actions;
    }
    // Counts GetInfo calls, the ones QueryStatus makes.
    [[nodiscard]] int PollCount(int devid) const {
        int n = 0;
        for (const ScriptedCall& call : Calls(devid)) {
            n += call.action == DeviceAction::GetInfo ? 1 : 0;
        }
        return n;
    }

    ExchangeResult QueryStatus(const DeviceTarget& target, const ExchangeOptions& /*options*/,
                               StopSignal& stop, const ExchangeHooks& /*hooks*/,
                               DeviceStatus& status) override {
        bool ok = Call({target.devid, DeviceAction::GetInfo, {}, {}, target.address}, stop);
        // The status text is set on failure too; the other fields are filled only on success, with
        // 1.2.3 packed as 65536 + 512 + 3 = 66051.
        status.statusText = ok ? "Software version: 1.2.3b - build 7" : "Failed";
        if (ok) {
            status.softwareVersion = "1.2.3b - build 7";
            status.hostName = "host" + std::to_string(target.devid);
            status.productName = "PBX-100";
            status.uptime = "3 days";
            status.firmwareVersion = (1U << 16) + (2U << 8) + 3U;
            status.versionSuffix = "b";
            status.versionDetail = "build 7";
        }
        return ExchangeResult{ok, status.statusText, false, Outcome(ok)};
    }

    ExchangeResult DoBoardAction(const DeviceTarget& target, DeviceAction action,
                                 const std::string& file, const std::string& extra,
                                 const ExchangeOptions& /*options*/, StopSignal& stop,
                                 const ExchangeHooks& /*hooks*/) override {
        if (action == DeviceAction::None) {
            // None is answered with a default result and is not recorded.
            return {};
        }
        bool ok = Call({target.devid, action, file, extra, target.address}, stop);
        // A stopped call with a file reports Interrupted whatever was scripted; without a file, a
        // stop still returns the scripted result.
        if (stop.IsRequested() && !file.empty()) {
            return ExchangeResult{true, "Interrupted", false, ExchangeOutcome::Interrupted};
        }
        return ExchangeResult{ok, ok ? "OK" : "Failed", ok && !file.empty(), Outcome(ok)};
    }

    ExchangeResult DoLogoUploadAction(const DeviceTarget& target, const CompanyDetails& details,
                                      const ExchangeOptions& /*options*/, StopSignal& stop,
                                      const ExchangeHooks& /*hooks*/) override {
        bool ok = Call(
            {target.devid, DeviceAction::UploadLogo, details.logo, details.website, target.address},
            stop);
        return ExchangeResult{ok, ok ? "OK" : "Failed", false, Outcome(ok)};
    }

private:
    static ExchangeOutcome Outcome(bool ok) {
        return ok ? ExchangeOutcome::Done : ExchangeOutcome::Failed;
    }
    bool Call(const ScriptedCall& call, StopSignal& stop) {
        if (timeline_) {
            // Noted before taking the mutex, so the timeline's own locking is never entered while
            // it is held.
            timeline_->Note(call.devid, std::string("call ") +
                                            std::string(ActionName(call.action)) +
                                            (call.file.empty() ? "" : " " + call.file));
        }
        std::unique_lock lock(mutex_);
        calls_.push_back(call);
        bool ok = true;
        // The result is taken before any hold, so a held call returns what was scripted when it
        // was made; unscripted actions succeed.
        if (call.action == DeviceAction::GetInfo) {
            auto& script = polls_[call.devid];
            ok = pollDefault_;
            if (!script.empty()) {
                ok = script.front();
                script.pop_front();
            }
        } else if (auto& script = actions_[call.action]; !script.empty()) {
            ok = script.front();
            script.pop_front();
        }
        if (hold_ && hold_(call)) {
            ++held_;
            changed_.notify_all();
            // Short slices: the stop signal has no way to wake this wait.
            while (!open_ && !stop.IsRequested()) {
                changed_.wait_for(lock, std::chrono::milliseconds(2));
            }
            // Decremented whether the call was opened or stopped.
            --held_;
            // Only a stopped call waits the extra ignoreStop_, with the mutex released so other
            // calls, Open and the readers are not blocked.
            if (!open_ && ignoreStop_.count() > 0) {
                auto ignore = ignoreStop_;
                lock.unlock();
                std::this_thread::sleep_for(ignore);
                lock.lock();
            }
        }
        return ok;
    }

    std::shared_ptr<RecordingEngineEvents> timeline_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Every recorded call of all devices, in arrival order.
    std::vector<ScriptedCall> calls_;
    std::map<int, std::deque<bool>> polls_;
    std::map<DeviceAction, std::deque<bool>> actions_;
    bool pollDefault_ = true;
    std::function<bool(const ScriptedCall&)> hold_;
    std::chrono::milliseconds ignoreStop_{0};
    bool open_ = false;
    // Calls currently parked in the hold loop; WaitHeld waits on it.
    int held_ = 0;
};

} // namespace zlk::test
