#pragma once

// Internal to the engine: the part of a device that its worker touches. A worker holds it
// through a std::shared_ptr, so a worker abandoned by a device's destruction still finds it
// (and the events, protocol and settings it points to) alive until the worker ends.

#include "engine/AppSettings.h"
#include "engine/DeviceProtocol.h"
#include "engine/DeviceTypes.h"
#include "engine/EngineEvents.h"
#include "log/ThreadSafety.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace zlk {

// Holds the first polls of workers started during a workspace load until the load is done.
// A condition variable, not an atomic wait: that one spins and yields before it sleeps, and
// thousands of waiting workers would take the processor from the load they wait for.
class FirstPollGate {
public:
    void Open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void Wait() const {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable opened_;
    bool open_ = false;
};

struct EngineContext {
    std::shared_ptr<EngineEvents> events;
    std::shared_ptr<DeviceProtocol> protocol;
    std::shared_ptr<SharedSettings> settings;
    // The device list this device belongs to (DeviceRegistry::Generation), sent with every
    // posted event.
    std::uint64_t generation = 0;
    // Busy devices of that generation; shared so an abandoned worker can still count down.
    std::shared_ptr<std::atomic<std::size_t>> busyCount;
    // Set while a workspace loads (DeviceRegistry::LoadScope): the worker's first poll waits
    // for it.
    std::shared_ptr<const FirstPollGate> firstPollGate;
};

// One run of a worker thread: its stop signal, its thread id and whether it has ended.
class WorkerRun {
public:
    // `startedLine`: the log line's text before "devid:%d. threadid:%d.", written by the
    // worker itself once it knows its thread id, so that starting a worker never waits for it.
    WorkerRun(std::shared_ptr<StopSignal> stop, const char* startedLine)
        : stop_(std::move(stop)), startedLine_(startedLine) {}

    [[nodiscard]] StopSignal& Stop() const { return *stop_; }
    [[nodiscard]] const char* StartedLine() const { return startedLine_; }

    void PublishThreadId(int id) {
        threadId_.store(id);
        threadId_.notify_all();
    }
    [[nodiscard]] int WaitForThreadId() const {
        threadId_.wait(0);
        return threadId_.load();
    }

    void MarkEnded() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        endedCv_.notify_all();
    }
    void WaitEnded() {
        std::unique_lock lock(mutex_);
        endedCv_.wait(lock, [this] { return ended_; });
    }
    // True when the run ended by `deadline`.
    bool WaitEnded(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return endedCv_.wait_until(lock, deadline, [this] { return ended_; });
    }

private:
    std::shared_ptr<StopSignal> stop_;
    const char* startedLine_;
    std::atomic<int> threadId_{0};
    std::mutex mutex_;
    std::condition_variable endedCv_;
    bool ended_ = false;
};

class DeviceCore {
public:
    DeviceCore(int devid, DeviceFields fields, EngineContext context)
        : devid_(devid), context_(std::move(context)), fields_(std::move(fields)) {}

    [[nodiscard]] int Devid() const { return devid_; }
    [[nodiscard]] const EngineContext& Context() const { return context_; }

    // Fields and status texts: any thread, under the status mutex (copies out).
    [[nodiscard]] DeviceFields Fields() const;
    void SetFields(const DeviceFields& fields);
    [[nodiscard]] DeviceStatus Status() const;
    void SetStatus(const DeviceStatus& status);
    [[nodiscard]] DeviceTarget Target() const;
    [[nodiscard]] std::string Name() const;

    // Queue: any thread. Queue appends the request and wakes the worker once.
    void Queue(ActionRequest request);
    [[nodiscard]] std::optional<ActionRequest> TakeNewest();
    // One wake (a request or a stop). False when 255 wakes are already pending; the request
    // is then served on a later wake.
    bool Wake();
    // Waits for a wake until `deadline` (a deadline already past only takes a pending wake);
    // false on time-out.
    bool WaitForWake(std::chrono::steady_clock::time_point deadline);

    // The state machine step: see ChangeBoardState in TavrelBoard.h. `stop` is the current
    // run's signal; nothing happens once it is requested.
    void ChangeBoardState(DeviceState newState, const StopSignal& stop);

    std::atomic<DeviceState> state{DeviceState::Unknown};
    std::atomic<int> polls{0};
    std::atomic<bool> mailSent{false};
    // Requests being performed: one, or for a moment two, while a worker abandoned by an edit
    // ends beside its replacement. The device is busy while it is above zero.
    std::atomic<int> busyRequests{0};
    std::atomic<bool> fileSent{false};
    std::atomic<std::uint64_t> waitPeriodMs{0};

private:
    const int devid_;
    const EngineContext context_;

    mutable Mutex statusMutex_; // never held while taking the registry lock
    DeviceFields fields_ ZLK_GUARDED_BY(statusMutex_);
    DeviceStatus status_ ZLK_GUARDED_BY(statusMutex_);

    Mutex queueMutex_;
    std::deque<ActionRequest> queue_ ZLK_GUARDED_BY(queueMutex_);
    // A counting semaphore of at most 255 wakes, on a condition variable: this library's
    // semaphore spins and yields the processor a dozen times before each sleep, which cost ten
    // thread switches per poll with thousands of workers.
    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    int pendingWakes_ = 0; // guarded by wakeMutex_
};

// The worker thread's body: runs until `run`'s stop is requested, then marks it ended.
void RunWorker(const std::shared_ptr<DeviceCore>& core, const std::shared_ptr<WorkerRun>& run);

} // namespace zlk
