/*
 * Records engine notifications under one mutex and wakes waiters through one condition variable.
 * Device changes are queued for TakeChanges, finished requests are kept per device for Finished,
 * and pane lines and progress go straight to the installed handlers. WaitUntil re-runs the
 * caller's predicate between wakeups, so a state not reported through these events is still
 * noticed within the recheck interval.
 */
#include "cli/CompanionEvents.h"

#include <utility>

namespace zlk::cli {

void CompanionEvents::OnPaneLine(PaneLineHandler handler) {
    std::lock_guard lock(mutex_);
    paneLine_ = std::move(handler);
}

void CompanionEvents::OnProgress(ProgressHandler handler) {
    std::lock_guard lock(mutex_);
    progress_ = std::move(handler);
}

std::vector<DeviceChange> CompanionEvents::TakeChanges() {
    std::lock_guard lock(mutex_);
    return std::exchange(changes_, {});
}

void CompanionEvents::DeviceChanged(int devid, unsigned mask, std::uint64_t /*generation*/) {
    {
        std::lock_guard lock(mutex_);
        changes_.push_back({devid, mask});
    }
    changed_.notify_all();
}

// Nothing is recorded here; waiters are only woken so that their predicate is evaluated again
// right away.
void CompanionEvents::DeviceChangedNow(int /*devid*/, unsigned /*mask*/) {
    changed_.notify_all();
}

void CompanionEvents::AddLogPaneLine(const std::string& text, LogPaneKind kind) {
    // The handler is copied under the lock and called after the lock is released, so a handler
    // that replaces handlers does not relock the non-recursive mutex.
    PaneLineHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = paneLine_;
    }
    if (handler) {
        handler(text, kind);
    }
}

void CompanionEvents::RequestFinished(const RequestReport& report) {
    {
        std::lock_guard lock(mutex_);
        finished_[report.devid].push_back(report);
    }
    changed_.notify_all();
}

void CompanionEvents::TransferProgress(int devid, std::uint64_t /*generation*/,
                                       DeviceAction /*action*/, const std::string& file,
                                       std::uint64_t bytesDone, std::uint64_t bytesTotal) {
    ProgressHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = progress_;
    }
    if (handler) {
        handler(devid, file, bytesDone, bytesTotal);
    }
}

void CompanionEvents::Interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    changed_.notify_all();
}

bool CompanionEvents::Interrupted() const {
    std::lock_guard lock(mutex_);
    return interrupted_;
}

bool CompanionEvents::WaitUntil(const std::function<bool()>& done,
                                std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // Device states are read without our mutex, so wake now and then to look again.
    constexpr auto kRecheck = std::chrono::milliseconds(50);
    while (!interrupted_) {
        lock.unlock();
        // The predicate runs with the mutex released, so it may call Finished, which takes the
        // same mutex.
        bool held = done();
        lock.lock();
        if (held) {
            return true;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // Each wait lasts at most 50 ms. With a deadline 2 s away, done() still re-runs about
        // every 50 ms, and a notify cuts the wait short.
        changed_.wait_until(lock, std::min(deadline, now + kRecheck));
    }
    return false;
}

bool CompanionEvents::WaitUntil(const std::function<bool()>& done) {
    return WaitUntil(done, std::chrono::steady_clock::time_point::max());
}

std::optional<FinishedRequest> CompanionEvents::Finished(int devid, DeviceAction action) const {
    std::lock_guard lock(mutex_);
    auto it = finished_.find(devid);
    if (it == finished_.end()) {
        return std::nullopt;
    }
    // Searches newest first, so a device that ran the same action twice yields the later report.
    for (auto r = it->second.rbegin(); r != it->second.rend(); ++r) {
        if (r->action == action) {
            return *r;
        }
    }
    return std::nullopt;
}

void CompanionEvents::ForgetFinished(int devid) {
    std::lock_guard lock(mutex_);
    finished_.erase(devid);
}

} // namespace zlk::cli
