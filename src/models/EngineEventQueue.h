#pragma once

#include "engine/EngineEvents.h"
#include "models/LogPaneModel.h"

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zlk {

class DeviceListModel;

// The console's EngineEvents: carries the engine's events from any thread onto the GUI
// thread in batches.
//
// Workers push onto a small mutex-guarded queue and never wait for the GUI; the first push
// into an empty queue schedules one drain on the GUI thread's event loop, so a burst of events
// costs one drain per event-loop turn. The drain
//   - drops device events whose generation is not the registry's current one (events of an
//     unloaded device list never reach a device that reuses the identifier);
//   - merges the change masks of each device into one UpdateBoardInfo, while every exact
//     report-mail request (ChangeMask::kMailRequest) stays a request of its own, in order;
//   - appends the log pane lines in one AppendBatch;
//   - re-emits finished requests, progress and busy changes as signals (busy also updates
//     the device list's counters).
// DeviceChangedNow (GUI thread, registry lock held) goes straight to the device list.
//
// Lifetime: the engine and every worker hold it through std::shared_ptr, so make it with
// Create(); it may then be released last on any thread (it is deleted on its own thread).
// Attach the models once they exist and Detach before they go; events pushed while nothing is
// attached are dropped. Everything but the EngineEvents calls is for the GUI thread.
class EngineEventQueue : public QObject, public EngineEvents {
    Q_OBJECT

public:
    static std::shared_ptr<EngineEventQueue> Create();

    // The models the drain feeds; either may be null. Neither is owned.
    void Attach(DeviceListModel* devices, LogPaneModel* log);
    void Detach();
    // Drops the log pane lines not yet drained (opening a workspace clears the pane).
    void DropPendingLogLines();
    // Drains now (the scheduled drain calls this); for tests and benchmarks that have no
    // event loop turning.
    void Drain();
    // Events waiting for the drain.
    [[nodiscard]] std::size_t Pending() const;

    // EngineEvents.
    void DeviceChanged(int devid, unsigned mask, std::uint64_t generation) override;
    void DeviceChangedNow(int devid, unsigned mask) override;
    void AddLogPaneLine(const std::string& text, LogPaneKind kind) override;
    void RequestFinished(const RequestReport& report) override;
    void TransferProgress(int devid, std::uint64_t generation, DeviceAction action,
                          const std::string& file, std::uint64_t bytesDone,
                          std::uint64_t bytesTotal) override;
    void BusyChanged(int devid, std::uint64_t generation, bool busy) override;

signals:
    void requestFinished(const zlk::RequestReport& report);
    void transferProgress(int devid, zlk::DeviceAction action, const QString& file,
                          quint64 bytesDone, quint64 bytesTotal);
    void busyChanged(int devid, bool busy);
    // After each drain that handled anything.
    void drained();

private:
    EngineEventQueue();

    struct Event {
        enum class Kind { Changed, LogLine, Finished, Progress, Busy };
        Kind kind = Kind::Changed;
        int devid = -1;
        std::uint64_t generation = 0;
        unsigned mask = 0;
        DeviceAction action = DeviceAction::None;
        bool busy = false;
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        LogPaneLine line; // a log line; a progress event's file in its description
        RequestReport report;
    };
    void Push(Event event);
    // Clears the masks of stale events and merges each device's masks into its first change;
    // returns the log lines.
    std::vector<LogPaneLine> Merge(std::vector<Event>& events) const;
    void Deliver(std::vector<Event>& events);
    void EmitSignals(const std::vector<Event>& events);
    [[nodiscard]] bool Stale(const Event& event) const;

    mutable std::mutex mutex_;
    std::vector<Event> pending_; // guarded by mutex_
    bool attached_ = false;      // guarded by mutex_
    QPointer<DeviceListModel> devices_;
    QPointer<LogPaneModel> log_;
};

} // namespace zlk

Q_DECLARE_METATYPE(zlk::DeviceAction)
Q_DECLARE_METATYPE(zlk::RequestReport)
