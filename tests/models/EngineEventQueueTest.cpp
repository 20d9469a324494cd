/*
 * Checks how the event queue carries engine events to the device list and log pane models on the
 * GUI thread. Each device event carries the registry generation it was made in, and the queue
 * holds events until the event loop drains them in batches. The tests queue events directly, turn
 * the loop with Until and count the emitted signals with QSignalSpy. Detach stops the queue from
 * taking events, and Attach points it at the models again.
 */
#include "ModelFixture.h"

#include <QSignalSpy>
#include <atomic>
#include <map>

namespace zlk::test {
namespace {

class EngineEventQueueTest : public ModelFixture {};

// After an Unload, identifiers start again at 0: a report-mail request, a busy mark or a
// finished request of the old list must not reach the new device 0.
TEST_F(EngineEventQueueTest, DropsEventsOfAnUnloadedList) {
    protocol->Hold([](const ScriptedCall&) { return true; });
    registry->AddBoard(Device("old"));
    // Every event queued below carries this generation, and the Unload further down must make it
    // stale.
    const std::uint64_t old = registry->Generation();
    queue->DeviceChanged(0, ChangeMask::kMailRequest, old);
    queue->BusyChanged(0, old, true);
    queue->RequestFinished({0, old, DeviceAction::Reboot, true, ExchangeOutcome::Done, "OK", 200});
    queue->AddLogPaneLine("old (Reboot): OK", LogPaneKind::Info);

    // Unload and Clear empty both the registry and the model, so AddBoard may hand out identifier
    // 0 again, as the ASSERT_EQ below requires.
    registry->Unload();
    devices->Clear();
    const int reused = registry->AddBoard(Device("new"));
    ASSERT_EQ(reused, 0);
    const std::uint64_t current = registry->Generation();
    ASSERT_NE(current, old);
    // This is the only event of the current generation; the three events above name the same
    // identifier 0 but carry the old generation.
    queue->DeviceChanged(0, ChangeMask::kMailRequest, current);

    QSignalSpy mail(devices.get(), &DeviceListModel::reportMailRequested);
    QSignalSpy finished(queue.get(), &EngineEventQueue::requestFinished);
    QSignalSpy busy(queue.get(), &EngineEventQueue::busyChanged);
    // Waiting for the single log row as well means the wait ends only after the drain that also
    // had to drop the stale events.
    ASSERT_TRUE(Until([&] { return queue->Pending() == 0 && log->rowCount() == 1; }));
    EXPECT_EQ(mail.count(), 1) << "only the new list's request";
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(busy.count(), 0);
    // The dropped busy mark must leave the model's busy counter at zero, and must not merely go
    // without a signal.
    EXPECT_EQ(devices->Counters().busy, 0U);
    EXPECT_EQ(log->index(0, LogPaneModel::DescriptionColumn).data().toString(), "old (Reboot): OK")
        << "log lines belong to no list";
}

// One drain: a device's masks are merged into one refresh, report-mail requests keep their
// own order, and the other events come out as signals.
TEST_F(EngineEventQueueTest, DrainMergesMasksAndKeepsMailRequestsInOrder) {
    const int a = AddShown(Device("a"));
    const int b = AddShown(Device("b"));
    const std::uint64_t generation = registry->Generation();
    // A new name and group for both devices, not yet announced to the model.
    queue->Detach();
    registry->EditBoard(a, Device("a2", "g"));
    registry->EditBoard(b, Device("b2", "g"));
    queue->Attach(devices.get(), log.get());

    QSignalSpy changed(devices.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy mail(devices.get(), &DeviceListModel::reportMailRequested);
    QSignalSpy finished(queue.get(), &EngineEventQueue::requestFinished);
    QSignalSpy progress(queue.get(), &EngineEventQueue::transferProgress);
    QSignalSpy drained(queue.get(), &EngineEventQueue::drained);
    queue->DeviceChanged(b, ChangeMask::kMailRequest, generation);
    queue->DeviceChanged(a, ChangeMask::kName, generation);
    queue->DeviceChanged(a, ChangeMask::kMailRequest, generation);
    queue->TransferProgress(a, generation, DeviceAction::FirmwareUpdate, "fw.bin", 10, 100);
    queue->DeviceChanged(a, ChangeMask::kGroup, generation);
    queue->DeviceChanged(b, ChangeMask::kName, generation);
    queue->DeviceChanged(b, ChangeMask::kMailRequest, generation);
    queue->DeviceChanged(b, ChangeMask::kGroup, generation);
    queue->DeviceChanged(a, ChangeMask::kMailRequest, generation);
    queue->RequestFinished(
        {a, generation, DeviceAction::FirmwareUpdate, false, ExchangeOutcome::Failed, "Failed", 0});
    // Eight DeviceChanged calls, one TransferProgress and one RequestFinished make ten pending
    // events, and none is delivered before the event loop turns.
    EXPECT_EQ(queue->Pending(), 10U);
    ASSERT_TRUE(Until([&] { return drained.count() > 0; }));

    // All ten events went out in a single drain.
    EXPECT_EQ(drained.count(), 1);
    std::vector<int> mailOrder;
    for (const auto& args : mail) {
        mailOrder.push_back(args[0].toInt());
    }
    // Mail requests are not merged per device; they follow the call order b, a, b, a of the four
    // kMailRequest events.
    EXPECT_EQ(mailOrder, (std::vector<int>{b, a, b, a}));
    // Name and Group are neighbours: one refresh per device announces both in one signal.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(devices->index(devices->RowOf(a), 0).data().toString(), "a2");
    EXPECT_EQ(devices->index(devices->RowOf(b), 0).data().toString(), "b2");
    ASSERT_EQ(progress.count(), 1);
    // Argument 2 is the file name and argument 3 the first count passed, 10 of the 100.
    EXPECT_EQ(progress[0][2].toString(), "fw.bin");
    EXPECT_EQ(progress[0][3].toULongLong(), 10U);
    ASSERT_EQ(finished.count(), 1);
    const auto report = finished[0][0].value<RequestReport>();
    EXPECT_EQ(report.devid, a);
    EXPECT_EQ(report.action, DeviceAction::FirmwareUpdate);
    EXPECT_EQ(report.outcome, ExchangeOutcome::Failed);
    EXPECT_EQ(report.info, "Failed");
}

// Ten workers queue 100 lines each while the GUI thread drains: every line arrives once, each
// thread's lines in the order it queued them, in far fewer drains than lines.
TEST_F(EngineEventQueueTest, LinesFromTenThreadsArriveInOrder) {
    QSignalSpy drained(queue.get(), &EngineEventQueue::drained);
    constexpr int kThreads = 10;
    constexpr int kLines = 100;
    // Each worker lowers the counter after queuing its last line, so a count of zero means no line
    // is still being queued when the rows are counted.
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                queue->AddLogPaneLine(std::to_string(t) + " " + std::to_string(i),
                                      LogPaneKind::Warning);
            }
            --running;
        });
    }
    const bool all = Until([&] { return running == 0 && log->rowCount() == kThreads * kLines; });
    // The workers are joined whether or not the wait succeeded, so none of them outlives the test
    // when ASSERT_TRUE returns early.
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(all);
    std::map<int, int> next;
    for (int row = 0; row < log->rowCount(); ++row) {
        const QStringList parts =
            log->index(row, LogPaneModel::DescriptionColumn).data().toString().split(' ');
        ASSERT_EQ(parts.size(), 2);
        // For each thread number, next holds the index that thread's next line must carry, so a
        // gap or a swap within one thread fails here.
        EXPECT_EQ(parts[1].toInt(), next[parts[0].toInt()]++) << "thread " << parts[0].toInt();
        EXPECT_EQ(log->index(row, 0).data().toString(), "Warning");
    }
    EXPECT_EQ(next.size(), std::size_t{kThreads});
    // Fewer drains than lines shows that one drain delivers several queued lines.
    EXPECT_LT(drained.count(), kThreads * kLines);
}

TEST_F(EngineEventQueueTest, PendingLinesCanBeDroppedAndDetachStopsDelivery) {
    queue->AddLogPaneLine("dropped", LogPaneKind::Info);
    queue->DeviceChanged(0, ChangeMask::kMailRequest, registry->Generation());
    // Only the log line is removed and the device change stays, so one event is still pending.
    queue->DropPendingLogLines();
    EXPECT_EQ(queue->Pending(), 1U);
    // Draining now adds no log row, because the dropped line is gone.
    QCoreApplication::processEvents();
    EXPECT_EQ(log->rowCount(), 0);

    queue->Detach();
    // After Detach a new line is not queued at all, so Pending stays 0.
    queue->AddLogPaneLine("after detach", LogPaneKind::Info);
    EXPECT_EQ(queue->Pending(), 0U);
}

} // namespace
} // namespace zlk::test
