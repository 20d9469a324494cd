#pragma once

// A recording EngineEvents for tests: keeps every event in arrival order, from any thread,
// and lets a test wait until a condition on the record holds.

#include "engine/EngineEvents.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zlk::test {

struct EngineEvent {
    enum class Kind { Changed, ChangedNow, LogPane, Finished, Progress, Busy, Note };
    Kind kind = Kind::Note;
    int devid = -1;
    unsigned mask = 0;
    std::string text; // pane text, finished info, progress file or note
    int level = 0;
    DeviceAction action = DeviceAction::None;
    bool result = false;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t generation = 0;                      // of posted events
    ExchangeOutcome outcome = ExchangeOutcome::Failed; // of finished requests
};

class RecordingEngineEvents : public EngineEvents {
public:
    using Kind = EngineEvent::Kind;

    void DeviceChanged(int devid, unsigned mask, std::uint64_t generation) override {
        Add({Kind::Changed, devid, mask, {}, 0, DeviceAction::None, false, 0, 0, generation});
    }
    void DeviceChangedNow(int devid, unsigned mask) override {
        Add({Kind::ChangedNow, devid, mask, {}, 0, DeviceAction::None, false, 0, 0});
    }
    void AddLogPaneLine(const std::string& text, LogPaneKind kind) override {
        Add({Kind::LogPane, -1, 0, text, static_cast<int>(kind), DeviceAction::None, false, 0, 0});
    }
    void RequestFinished(const RequestReport& r) override {
        Add({Kind::Finished, r.devid, 0, r.info, 0, r.action, r.result, 0, 0, r.generation,
             r.outcome});
    }
    void TransferProgress(int devid, std::uint64_t generation, DeviceAction action,
                          const std::string& file, std::uint64_t done,
                          std::uint64_t total) override {
        Add({Kind::Progress, devid, 0, file, 0, action, false, done, total, generation});
    }
    // `result` carries the busy flag.
    void BusyChanged(int devid, std::uint64_t generation, bool busy) override {
        Add({Kind::Busy, devid, 0, {}, 0, DeviceAction::None, busy, 0, 0, generation});
    }
    // A marker of the test's own (a scripted peer's call, say) in the same timeline.
    void Note(int devid, const std::string& text) {
        Add({Kind::Note, devid, 0, text, 0, DeviceAction::None, false, 0, 0});
    }

    [[nodiscard]] std::vector<EngineEvent> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    [[nodiscard]] std::vector<EngineEvent> Of(Kind kind, int devid = -2) const {
        std::vector<EngineEvent> found;
        for (const EngineEvent& event : Events()) {
            if (event.kind == kind && (devid == -2 || event.devid == devid)) {
                found.push_back(event);
            }
        }
        return found;
    }
    [[nodiscard]] bool HasPaneLine(const std::string& text) const {
        for (const EngineEvent& event : Of(Kind::LogPane)) {
            if (event.text == text) {
                return true;
            }
        }
        return false;
    }
    // Waits until the pane line `text` was added; false on time-out.
    bool WaitPaneLine(const std::string& text,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return WaitFor(
            [&](const std::vector<EngineEvent>& events) {
                for (const EngineEvent& event : events) {
                    if (event.kind == Kind::LogPane && event.text == text) {
                        return true;
                    }
                }
                return false;
            },
            limit);
    }
    // Waits until `condition(events)` holds; false on time-out.
    bool WaitFor(const std::function<bool(const std::vector<EngineEvent>&)>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return condition(events_); });
    }
    // Waits until at least `count` events of `kind` for `devid` (-2: any) were recorded.
    bool WaitForCount(Kind kind, std::size_t count, int devid = -2,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return WaitFor(
            [&](const std::vector<EngineEvent>& events) {
                std::size_t n = 0;
                for (const EngineEvent& event : events) {
                    n += event.kind == kind && (devid == -2 || event.devid == devid) ? 1 : 0;
                }
                return n >= count;
            },
            limit);
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    void Add(EngineEvent event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<EngineEvent> events_;
};

} // namespace zlk::test
