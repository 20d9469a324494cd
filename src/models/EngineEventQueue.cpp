/*
 * Queues engine events from any thread and delivers them in batches on the queue's own thread.
 * Push appends under the mutex and schedules Drain only when the queue was empty. Drain swaps the
 * whole queue out and hands it to Deliver. Deliver first runs Merge, which takes out the log
 * lines, zeroes the masks of stale events and folds each device's changes into its first one. It
 * then feeds the device list inside one Batch, appends the log lines, and emits the remaining
 * signals last, asking Stale again at each step.
 */
#include "models/EngineEventQueue.h"

#include "engine/DeviceRegistry.h"
#include "models/DeviceListModel.h"

#include <QThread>
#include <unordered_map>

namespace zlk {

std::shared_ptr<EngineEventQueue> EngineEventQueue::Create() {
    // The last owner may be a worker that outlived the window: the object is then deleted by
    // its own thread's event loop, never under its feet.
    return {new EngineEventQueue, [](EngineEventQueue* queue) {
                // On the owning thread the deletion is immediate; from any other thread
                // deleteLater hands it to that thread's event loop.
                if (QThread::currentThread() == queue->thread()) {
                    delete queue;
                } else {
                    queue->deleteLater();
                }
            }};
}

EngineEventQueue::EngineEventQueue() {
    // Needed so these types can travel through queued signal connections.
    qRegisterMetaType<zlk::DeviceAction>();
    qRegisterMetaType<zlk::RequestReport>();
}

void EngineEventQueue::Attach(DeviceListModel* devices, LogPaneModel* log) {
    // The model pointers are set outside the lock: only the GUI thread reads them, while workers
    // read attached_ in Push.
    devices_ = devices;
    log_ = log;
    std::lock_guard lock(mutex_);
    // Attaching two nulls leaves the queue detached, so pushes keep being dropped.
    attached_ = devices != nullptr || log != nullptr;
}

void EngineEventQueue::Detach() {
    {
        std::lock_guard lock(mutex_);
        attached_ = false;
        // Queued events are discarded here. A drain already scheduled then finds the queue empty
        // and returns without emitting drained.
        pending_.clear();
    }
    devices_ = nullptr;
    log_ = nullptr;
}

void EngineEventQueue::DropPendingLogLines() {
    std::lock_guard lock(mutex_);
    // Device events stay queued; only log lines are removed.
    std::erase_if(pending_, [](const Event& event) { return event.kind == Event::Kind::LogLine; });
}

std::size_t EngineEventQueue::Pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void EngineEventQueue::Push(Event event) {
    {
        std::lock_guard lock(mutex_);
        if (!attached_) {
            return;
        }
        const bool wasEmpty = pending_.empty();
        pending_.push_back(std::move(event));
        // Only the push that makes the queue non-empty schedules a drain. Drain empties the queue
        // by swapping, so the first push after it schedules again.
        if (!wasEmpty) {
            return; // a drain is already scheduled
        }
    }
    // Posted outside the lock; the queued call runs Drain on the queue's own thread.
    QMetaObject::invokeMethod(this, &EngineEventQueue::Drain, Qt::QueuedConnection);
}

void EngineEventQueue::DeviceChanged(int devid, unsigned mask, std::uint64_t generation) {
    Event event;
    event.kind = Event::Kind::Changed;
    event.devid = devid;
    event.mask = mask;
    event.generation = generation;
    Push(std::move(event));
}

void EngineEventQueue::DeviceChangedNow(int devid, unsigned mask) {
    // No generation check, merging or batching: the change reaches UpdateBoardInfo at once.
    if (!devices_.isNull()) {
        devices_->UpdateBoardInfo(devid, mask);
    }
}

void EngineEventQueue::AddLogPaneLine(const std::string& text, LogPaneKind kind) {
    Event event;
    event.kind = Event::Kind::LogLine;
    // The timestamp is taken when the line is pushed, not when it is drained.
    event.line = LogPaneLine{static_cast<int>(kind), LogPaneModel::DateTimeNow(),
                             QString::fromStdString(text)};
    Push(std::move(event));
}

void EngineEventQueue::RequestFinished(const RequestReport& report) {
    Event event;
    event.kind = Event::Kind::Finished;
    event.devid = report.devid;
    event.generation = report.generation;
    event.report = report;
    Push(std::move(event));
}

void EngineEventQueue::TransferProgress(int devid, std::uint64_t generation, DeviceAction action,
                                        const std::string& file, std::uint64_t bytesDone,
                                        std::uint64_t bytesTotal) {
    Event event;
    event.kind = Event::Kind::Progress;
    event.devid = devid;
    event.generation = generation;
    event.action = action;
    event.done = bytesDone;
    event.total = bytesTotal;
    // The file name is stored in the line's description, and EmitSignals reads it back from there.
    event.line.description = QString::fromStdString(file);
    Push(std::move(event));
}

void EngineEventQueue::BusyChanged(int devid, std::uint64_t generation, bool busy) {
    Event event;
    event.kind = Event::Kind::Busy;
    event.devid = devid;
    event.generation = generation;
    event.busy = busy;
    Push(std::move(event));
}

void EngineEventQueue::Drain() {
    std::vector<Event> events;
    {
        std::lock_guard lock(mutex_);
        // Swapping under the lock leaves pending_ empty. Pushes made during delivery then schedule
        // a new drain instead of joining this batch.
        events.swap(pending_);
    }
    if (events.empty()) {
        return;
    }
    Deliver(events);
    emit drained();
}

// Asked per event: a slot connected to these signals may unload the device list.
bool EngineEventQueue::Stale(const Event& event) const {
    // Log lines carry no generation and are never stale. Every other event is also stale once the
    // device list is gone.
    return event.kind != Event::Kind::LogLine &&
           (devices_.isNull() || event.generation != devices_->Registry().Generation());
}

// Masks merge into the device's first change of the batch; a report-mail request keeps its own
// place, so requests are handled in the order they were made.
std::vector<LogPaneLine> EngineEventQueue::Merge(std::vector<Event>& events) const {
    // Example: the changes A:1, B:2, A:4 leave A's first event with mask 5 and B's with 2. The
    // third event gets mask 0, which Deliver skips.
    std::unordered_map<int, std::size_t> firstChange;
    std::vector<LogPaneLine> lines;
    for (std::size_t i = 0; i < events.size(); ++i) {
        Event& event = events[i];
        if (event.kind == Event::Kind::LogLine) {
            lines.push_back(std::move(event.line));
        } else if (Stale(event)) {
            // A zero mask keeps Deliver from calling UpdateBoardInfo for a stale change.
            event.mask = 0;
        } else if (event.kind == Event::Kind::Changed && event.mask != ChangeMask::kMailRequest) {
            auto [found, inserted] = firstChange.try_emplace(event.devid, i);
            if (!inserted) {
                events[found->second].mask |= event.mask;
                event.mask = 0;
            }
        }
    }
    return lines;
}

void EngineEventQueue::Deliver(std::vector<Event>& events) {
    const std::vector<LogPaneLine> lines = Merge(events);
    if (!devices_.isNull()) {
        // One Batch spans the whole loop, so countersChanged fires at most once, when the batch
        // ends at the closing brace.
        DeviceListModel::Batch batch(*devices_);
        for (const Event& event : events) {
            // Stale is asked again because a slot reacting to an earlier update in this loop may
            // have unloaded the list.
            if (event.kind == Event::Kind::Changed && event.mask != 0 && !Stale(event)) {
                devices_->UpdateBoardInfo(event.devid, event.mask);
            } else if (event.kind == Event::Kind::Busy && !Stale(event)) {
                devices_->SetBusy(event.devid, event.busy);
            }
        }
    }
    if (!log_.isNull() && !lines.empty()) {
        log_->AppendBatch(lines);
    }
    // Signals come last, after both models are current.
    EmitSignals(events);
}

void EngineEventQueue::EmitSignals(const std::vector<Event>& events) {
    for (const Event& event : events) {
        // Checked per event, since a slot of an earlier signal may have unloaded the device list.
        if (Stale(event)) {
            continue;
        }
        switch (event.kind) {
        case Event::Kind::Finished:
            emit requestFinished(event.report);
            break;
        case Event::Kind::Progress:
            emit transferProgress(event.devid, event.action, event.line.description, event.done,
                                  event.total);
            break;
        case Event::Kind::Busy:
            emit busyChanged(event.devid, event.busy);
            break;
        // Changed and LogLine events were handled in Deliver and emit nothing here.
        default:
            break;
        }
    }
}

} // namespace zlk
