/*
 * Thread-safe state of one device, shared by its worker and other threads. The fields and status
 * texts are copied in and out under the status mutex, and requests go through a queue under their
 * own mutex. Each queued request adds one wake to a capped counter that the worker consumes in
 * WaitForWake. ChangeBoardState is the worker's step after each check: it counts consecutive
 * failures, posts mail requests on the way to Unavailable and back, and always posts a
 * state-and-status change event.
 */
#include "engine/DeviceCore.h"

#include "log/LogManager.h"

#include <chrono>

namespace zlk {

DeviceFields DeviceCore::Fields() const {
    MutexLock lock(statusMutex_);
    return fields_;
}

void DeviceCore::SetFields(const DeviceFields& fields) {
    MutexLock lock(statusMutex_);
    fields_ = fields;
}

DeviceStatus DeviceCore::Status() const {
    MutexLock lock(statusMutex_);
    return status_;
}

void DeviceCore::SetStatus(const DeviceStatus& status) {
    MutexLock lock(statusMutex_);
    status_ = status;
}

// All fields are read under one lock, so the target never mixes an old address with a new port
// after a concurrent SetFields.
DeviceTarget DeviceCore::Target() const {
    MutexLock lock(statusMutex_);
    return DeviceTarget{devid_,       fields_.name,  fields_.address,  fields_.secure,
                        fields_.port, fields_.sport, fields_.username, fields_.password};
}

std::string DeviceCore::Name() const {
    MutexLock lock(statusMutex_);
    return fields_.name;
}

void DeviceCore::Queue(ActionRequest request) {
    {
        MutexLock lock(queueMutex_);
        queue_.push_back(std::move(request));
    }
    // Called after the queue lock is released, so a woken worker does not block on queueMutex_ in
    // TakeNewest.
    Wake();
}

std::optional<ActionRequest> DeviceCore::TakeNewest() {
    MutexLock lock(queueMutex_);
    if (queue_.empty()) {
        return std::nullopt;
    }
    // Takes from the back: the most recent request is served first, and older ones stay queued for
    // later wakes.
    ActionRequest request = std::move(queue_.back());
    queue_.pop_back();
    return request;
}

bool DeviceCore::Wake() {
    {
        std::lock_guard lock(wakeMutex_);
        if (pendingWakes_ >= 255) {
            return false;
        }
        ++pendingWakes_;
    }
    wakeCv_.notify_one();
    return true;
}

bool DeviceCore::WaitForWake(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(wakeMutex_);
    // The predicate also covers wakes posted before the wait began and spurious wake-ups; each
    // successful return consumes exactly one wake.
    if (!wakeCv_.wait_until(lock, deadline, [this] { return pendingWakes_ > 0; })) {
        return false;
    }
    --pendingWakes_;
    return true;
}

void DeviceCore::ChangeBoardState(DeviceState newState, const StopSignal& stop) {
    Log("ChangeBoardState. Entering: devid:%d. state:%s.", devid_, DeviceStateName(newState));
    if (stop.IsRequested()) {
        return;
    }
    const int cfgPoll = context_.settings->Snapshot().unsuccessfulPolls;
    const DeviceState current = state.load();
    Log("Board devid:%d. state:%s. Polls: %d. LastState: %s. CfgPoll: %d", devid_,
        DeviceStateName(newState), polls.load(), DeviceStateName(current), cfgPoll);

    EngineEvents& events = *context_.events;
    auto raiseUnavailable = [&] {
        Log("ChangeBoardState. Send notification mail: devid:%d. state:%s. Polls: %d", devid_,
            DeviceStateName(DeviceState::Unavailable), polls.load());
        events.DeviceChanged(devid_, ChangeMask::kMailRequest, context_.generation);
        polls = 1;
        mailSent = true;
    };
    if (newState == DeviceState::Unavailable) {
        // From Unknown at once; otherwise at every cfgPoll-th failure in a row. A count above
        // cfgPoll (the setting was lowered meanwhile) raises too, or it would never raise again.
        if (current == DeviceState::Unknown || polls >= cfgPoll) {
            // With cfgPoll 3 and polls at 1 after an Available, the first two failures raise polls
            // to 2 and 3, and the third raises the mail and resets polls to 1.
            raiseUnavailable();
        } else if (polls < cfgPoll) {
            ++polls;
        }
    } else if (newState == DeviceState::Available) {
        polls = 1;
    }

    if (newState != current) {
        state = newState;
        if (newState == DeviceState::Unavailable) {
            // Scoped to this block, so the status mutex is free again when Name() relocks it
            // below.
            MutexLock lock(statusMutex_);
            status_.uptime = status_.productName = status_.hostName = status_.softwareVersion =
                "N/A";
        }
        if (current == DeviceState::Unavailable && newState == DeviceState::Available && mailSent) {
            Log("ChangeBoardState. Send notification mail: devid:%d. state:%s.", devid_,
                DeviceStateName(newState));
            events.DeviceChanged(devid_, ChangeMask::kMailRequest, context_.generation);
            mailSent = false;
        }
        Log("ChangeBoardState. State changed: devid:%d. state:%s.", devid_,
            DeviceStateName(newState));
        events.AddLogPaneLine(Name() + ": Status changed to \"" + DeviceStateName(newState) + "\"",
                              LogPaneKind::Info);
    }
    // Posted on every call, even when the state did not change, so freshly stored status texts
    // still reach the display.
    events.DeviceChanged(devid_, ChangeMask::kStateAndStatus, context_.generation);
}

} // namespace zlk
