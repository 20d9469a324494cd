#pragma once

#include "engine/EngineEvents.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zlk::cli {

// What a worker reported when it ended a request.
using FinishedRequest = RequestReport;

// A posted device change, for the main thread to look at.
struct DeviceChange {
    int devid = 0;
    unsigned mask = 0;
};

// The engine's events as the companion needs them: every notification is recorded under one
// mutex and wakes the main thread, which waits for the state or the request it needs.
// Any thread may call the EngineEvents side; the waits are for the main thread.
class CompanionEvents : public EngineEvents {
public:
    using PaneLineHandler = std::function<void(const std::string&, LogPaneKind)>;
    using ProgressHandler =
        std::function<void(int, const std::string&, std::uint64_t, std::uint64_t)>;

    // Called on the reporting thread; must be cheap and must not call into the registry.
    void OnPaneLine(PaneLineHandler handler);
    void OnProgress(ProgressHandler handler);
    // Posted changes (DeviceChanged) since the last call, oldest first.
    std::vector<DeviceChange> TakeChanges();

    void DeviceChanged(int devid, unsigned mask, std::uint64_t generation) override;
    void DeviceChangedNow(int devid, unsigned mask) override;
    void AddLogPaneLine(const std::string& text, LogPaneKind kind) override;
    void RequestFinished(const RequestReport& report) override;
    void TransferProgress(int devid, std::uint64_t generation, DeviceAction action,
                          const std::string& file, std::uint64_t bytesDone,
                          std::uint64_t bytesTotal) override;

    // Wakes every wait at once (a stop was asked for).
    void Interrupt();
    [[nodiscard]] bool Interrupted() const;

    // Waits until `done()` holds, the deadline passes or Interrupt() is called; `done` runs
    // under the events mutex and is re-checked after every notification. True when it held.
    bool WaitUntil(const std::function<bool()>& done,
                   std::chrono::steady_clock::time_point deadline);
    // The same without a deadline.
    bool WaitUntil(const std::function<bool()>& done);

    // The last request of `action` that `devid` finished, if any (call inside WaitUntil's
    // predicate, or any time from the main thread).
    [[nodiscard]] std::optional<FinishedRequest> Finished(int devid, DeviceAction action) const;
    void ForgetFinished(int devid);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool interrupted_ = false;
    std::map<int, std::vector<FinishedRequest>> finished_;
    std::vector<DeviceChange> changes_;
    PaneLineHandler paneLine_;
    ProgressHandler progress_;
};

} // namespace zlk::cli
