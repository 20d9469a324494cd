/*
 * Drives the per-device worker through a scripted protocol and checks its state machine. It covers
 * poll counting and mail-request notifications, the Available or Unavailable state left by each
 * kind of request, the order in which queued requests are served, and how deleting or unloading a
 * busy device returns without waiting for its exchange. ScriptedProtocol answers each action from
 * a script and can Hold calls matching a predicate until Open. A test can therefore freeze the
 * worker at a known call, queue requests or change settings, then release it. Results are read
 * back from the recorded events as pane lines, change masks and Finished results.
 */
#include "EngineFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace zlk::test {
namespace {

// Holds every poll after the first `count` ones, so a scripted run ends in a known place.
auto PollsAfter(int count) {
    // The counter lives in the mutable lambda, so each PollsAfter result counts on its own:
    // GetInfo calls 1 to count pass and every later one is held, e.g. PollsAfter(0) holds the very
    // first poll.
    return [n = 0, count](const ScriptedCall& call) mutable {
        return call.action == DeviceAction::GetInfo && ++n > count;
    };
}

class WorkerStateMachine : public EngineFixture {
protected:
    // Runs `polls` back to back (check period 0) and returns, for every mail request, how
    // many polls had been made when it was raised.
    std::vector<int> MailRequestsAfterPolls(const std::vector<bool>& polls, int cfgPoll,
                                            int& finalPolls, DeviceState& finalState) {
        // With a period of 0 the polls follow each other at once, and the second argument is the
        // failed-poll threshold that the cases below vary.
        Start(0, cfgPoll);
        protocol->ScriptPolls(0, polls);
        // Holding the first unscripted poll stops the run there, so the poll count and state are
        // read while nothing moves.
        protocol->Hold(PollsAfter(static_cast<int>(polls.size())));
        int devid = Add("pbx");
        EXPECT_TRUE(protocol->WaitHeld());
        std::vector<int> mails;
        int seen = 0;
        // Each "call do_getinfo" note counts one poll, so a mail request raised during the fourth
        // poll is recorded as 4.
        for (const EngineEvent& event : events->Events()) {
            if (event.kind == Kind::Note && event.text == "call do_getinfo") {
                ++seen;
            } else if (event.kind == Kind::Changed && event.mask == ChangeMask::kMailRequest) {
                mails.push_back(seen);
            }
        }
        LockedDevice board = registry->GetBoard(devid);
        finalPolls = board->Polls();
        finalState = board->State();
        return mails;
    }
};

TEST_F(WorkerStateMachine, PollCountingAndNotifications) {
    const bool T = true;
    const bool F = false;
    struct Case {
        const char* what;
        int cfgPoll;
        std::vector<bool> polls;
        std::vector<int> mailsAfterPoll;
        int finalPolls;
        DeviceState finalState;
    };
    // The cases show the rule: with threshold 3 a mail goes out on the third consecutive failure
    // and on every third after that, at once if the very first poll fails, and once more on
    // recovery after a mail. Polls reads 1 after a success or a mail and counts up between them,
    // e.g. T,F,F ends at 3. An outage of two failures sends nothing either way.
    const Case cases[] = {
        {"every 3rd failure while down, then back",
         3,
         {T, F, F, F, F, F, F, T},
         {4, 7, 8},
         1,
         DeviceState::Available},
        {"every failure with 1", 1, {T, F, F, F, T}, {2, 3, 4, 5}, 1, DeviceState::Available},
        {"first poll fails: at once", 3, {F, F, F, F}, {1, 4}, 1, DeviceState::Unavailable},
        {"first poll fails with 1", 1, {F, F}, {1, 2}, 1, DeviceState::Unavailable},
        {"short outage: no mail either way", 3, {T, F, F, T}, {}, 1, DeviceState::Available},
        {"counting up", 3, {T, F, F}, {}, 3, DeviceState::Unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events->Clear();
        // Replaced before Start, so each case begins with an empty script and no holds left from
        // the previous one.
        protocol = std::make_shared<ScriptedProtocol>(events);
        int polls = 0;
        DeviceState state = DeviceState::Unknown;
        EXPECT_EQ(MailRequestsAfterPolls(c.polls, c.cfgPoll, polls, state), c.mailsAfterPoll);
        EXPECT_EQ(polls, c.finalPolls);
        EXPECT_EQ(state, c.finalState);
        // Dropped so the next case's Start builds a new registry without the previous device.
        registry.reset();
    }
}

TEST_F(WorkerStateMachine, FirstPollAtOnceAndStateChangesReachThePaneAndTheView) {
    int devid = AddAvailable(Device("office"));
    EXPECT_TRUE(events->WaitPaneLine("office: Status changed to \"Available\""));
    // The row exists (sent synchronously) before any posted change of the worker.
    auto all = events->Events();
    auto firstRow = std::find_if(all.begin(), all.end(), [](const EngineEvent& e) {
        return e.kind == Kind::ChangedNow || e.kind == Kind::Changed;
    });
    ASSERT_NE(firstRow, all.end());
    // The new-device row must come first and synchronously, so a view never receives a change for
    // a row it does not have yet.
    EXPECT_EQ(firstRow->kind, Kind::ChangedNow);
    EXPECT_EQ(firstRow->mask, ChangeMask::kNewDevice);
    EXPECT_TRUE(events->WaitFor([&](const std::vector<EngineEvent>& e) {
        return std::any_of(e.begin(), e.end(), [&](const EngineEvent& x) {
            return x.kind == Kind::Changed && x.devid == devid && x.mask == 0x0801;
        });
    }));
    LockedDevice board = registry->GetBoard(devid);
    EXPECT_EQ(board->Status().hostName, "host0");
    EXPECT_EQ(board->Status().firmwareVersion, 0x010203U);
    // One poll means the first poll ran right at Add, without waiting for a check period.
    EXPECT_EQ(protocol->PollCount(devid), 1); // the period has not run out
}

TEST_F(WorkerStateMachine, RefreshShowsUnavailableWithBlankColumnsUntilTheImmediatePoll) {
    int devid = AddAvailable(Device("gw"));
    // Every poll from the next one on is held, which freezes the worker right after Refresh and
    // before the poll that Refresh triggers.
    protocol->Hold(PollsAfter(0));
    Request(devid, [](TavrelBoard& b) { b.Refresh(); });
    ASSERT_TRUE(protocol->WaitHeld());
    {
        LockedDevice board = registry->GetBoard(devid);
        EXPECT_EQ(board->State(), DeviceState::Unavailable);
        // Refresh blanks the status columns to "N/A" while the device shows Unavailable.
        EXPECT_EQ(board->Status().softwareVersion, "N/A");
        EXPECT_EQ(board->Status().hostName, "N/A");
    }
    protocol->Open();
    EXPECT_TRUE(WaitState(devid, DeviceState::Available));
    // Two polls: the one at Add and the immediate one Refresh triggered, with no wait for the
    // period.
    EXPECT_EQ(protocol->PollCount(devid), 2);
}

TEST_F(WorkerStateMachine, StateAfterARequest) {
    struct Case {
        const char* what;
        void (*queue)(TavrelBoard&);
        DeviceAction scripted;
        bool result;
        DeviceState state;
    };
    // A successful upload or logo upload leaves the device Available, while a reboot or firmware
    // update leaves it Unavailable even on success, and any failure leaves it Unavailable.
    const Case cases[] = {
        {"upload ok", [](TavrelBoard& b) { b.UploadConfig({"a.cfg"}); }, DeviceAction::Upload, true,
         DeviceState::Available},
        {"upload failed", [](TavrelBoard& b) { b.UploadConfig({"a.cfg"}); }, DeviceAction::Upload,
         false, DeviceState::Unavailable},
        {"reboot ok", [](TavrelBoard& b) { b.RebootDevice(); }, DeviceAction::Reboot, true,
         DeviceState::Unavailable},
        {"firmware ok", [](TavrelBoard& b) { b.FirmwareUpdate("fw.img"); },
         DeviceAction::FirmwareUpdate, true, DeviceState::Unavailable},
        {"backup failed", [](TavrelBoard& b) { b.BackupDownload(); }, DeviceAction::BackupDownload,
         false, DeviceState::Unavailable},
        {"logo ok",
         [](TavrelBoard& b) {
             b.LogoUpload({"a", "b", "c", "d", "e", "f"});
         },
         DeviceAction::UploadLogo, true, DeviceState::Available},
        {"logo failed",
         [](TavrelBoard& b) {
             b.LogoUpload({"a", "b", "c", "d", "e", "f"});
         },
         DeviceAction::UploadLogo, false, DeviceState::Unavailable},
    };
    // Set before Start so the engine has a folder for the backup case.
    backupFolder = "/tmp/";
    // Without timed polls, the only calls after Add are the scripted request actions.
    Start(kNoTimedPolls);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new device per case keeps one case's Finished events and scripted results apart from
        // the next.
        int devid = AddAvailable(Device("dev" + std::to_string(n++)));
        protocol->ScriptAction(c.scripted, {c.result});
        Request(devid, c.queue);
        ASSERT_TRUE(WaitFinished(devid));
        EXPECT_EQ(State(devid), c.state);
        // at(0) fails the case if no Finished event was recorded, instead of reading past the end.
        EXPECT_EQ(events->Of(Kind::Finished, devid).at(0).result, c.result);
        LockedDevice board = registry->GetBoard(devid);
        EXPECT_FALSE(board->Busy());
    }
}

TEST_F(WorkerStateMachine, RequestsWaitingTogetherAreServedNewestFirst) {
    backupFolder = "/tmp/";
    Start(kNoTimedPolls);
    // Holding the first poll keeps the worker busy, so all three requests are queued before any of
    // them is served.
    protocol->Hold(PollsAfter(0));
    int devid = Add("pbx");
    ASSERT_TRUE(protocol->WaitHeld());
    Request(devid, [](TavrelBoard& b) {
        b.FirmwareUpdate("fw.img");
        b.BackupDownload();
        b.UploadConfig({"one.cfg", "two.cfg"});
    });
    protocol->Open();
    ASSERT_TRUE(WaitFinished(devid, 3));
    // The upload, queued last, runs first and keeps its files in list order; then comes the
    // backup, then the firmware update preceded by StopServices.
    std::vector<DeviceAction> expected = {DeviceAction::GetInfo,      DeviceAction::Upload,
                                          DeviceAction::Upload,       DeviceAction::BackupDownload,
                                          DeviceAction::StopServices, DeviceAction::FirmwareUpdate};
    EXPECT_EQ(protocol->Actions(devid), expected);
    auto calls = protocol->Calls(devid);
    EXPECT_EQ(calls[1].file, "one.cfg");
    EXPECT_EQ(calls[2].file, "two.cfg");
}

TEST_F(WorkerStateMachine, FailedStopServicesCancelsTheFirmwareUpdateAndKeepsTheState) {
    int devid = AddAvailable(Device("pbx"));
    // A failed StopServices ends the firmware update before FirmwareUpdate is called, and unlike a
    // failed upload it leaves the state Available.
    protocol->ScriptAction(DeviceAction::StopServices, {false});
    Request(devid, [](TavrelBoard& b) { b.FirmwareUpdate("fw.img"); });
    ASSERT_TRUE(WaitFinished(devid));
    EXPECT_EQ(protocol->Actions(devid),
              (std::vector<DeviceAction>{DeviceAction::GetInfo, DeviceAction::StopServices}));
    EXPECT_EQ(State(devid), DeviceState::Available);
    EXPECT_FALSE(events->Of(Kind::Finished, devid).at(0).result);
}

TEST_F(WorkerStateMachine, FirstFailedFileEndsTheList) {
    int devid = AddAvailable(Device("pbx"));
    // The second result is false, so the list ends there and the third result is never used; the
    // device then shows Unavailable.
    protocol->ScriptAction(DeviceAction::UploadLanguage, {true, false, true});
    Request(devid, [](TavrelBoard& b) { b.LanguageUpload({"1.lng", "2.lng", "3.lng"}); });
    ASSERT_TRUE(WaitFinished(devid));
    auto calls = protocol->Calls(devid);
    ASSERT_EQ(calls.size(), 3U); // poll, 1.lng, 2.lng
    EXPECT_EQ(calls[2].file, "2.lng");
    EXPECT_EQ(State(devid), DeviceState::Unavailable);
}

TEST_F(WorkerStateMachine, ScenarioUploadSendsArchiveWithTheExtension) {
    int devid = AddAvailable(Device("pbx"));
    Request(devid, [](TavrelBoard& b) { b.ScenarioUpload("/x/scenario.tar", "201"); });
    ASSERT_TRUE(WaitFinished(devid));
    auto calls = protocol->Calls(devid);
    // Two calls: the poll, then one UploadScenario carrying the archive path as its file and the
    // extension as its extra value.
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[1].action, DeviceAction::UploadScenario);
    EXPECT_EQ(calls[1].file, "/x/scenario.tar");
    EXPECT_EQ(calls[1].extra, "201");
}

TEST_F(WorkerStateMachine, StopBetweenFilesEndsTheListAfterTheCurrentFile) {
    int devid = AddAvailable(Device("pbx"));
    // Holding the first file keeps the upload mid-list while the device is deleted.
    protocol->Hold([](const ScriptedCall& call) { return call.file == "1.cfg"; });
    Request(devid, [](TavrelBoard& b) { b.UploadConfig({"1.cfg", "2.cfg", "3.cfg"}); });
    ASSERT_TRUE(protocol->WaitHeld());
    auto started = std::chrono::steady_clock::now();
    // DeleteBoard must return within 500 ms while the exchange is still held.
    EXPECT_TRUE(registry->DeleteBoard(devid, false));
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::milliseconds(500));
    // The abandoned worker must end within five seconds, so the recorded calls below are final.
    EXPECT_EQ(registry->WaitForAbandonedWorkers(std::chrono::seconds(5)), 0U);
    auto calls = protocol->Calls(devid);
    // Only 1.cfg was sent: the files after the current one were dropped.
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[1].file, "1.cfg");
}

TEST_F(WorkerStateMachine, FirmwareWithBackupFirst) {
    test::TempDir dir;
    backupFolder = dir.Path().string() + "/";
    Start(kNoTimedPolls);
    int devid = AddAvailable(Device("pbx"));

    // The one scripted backup failure skips the firmware update: two Finished events follow, the
    // backup and then the firmware update marked Failed, and the device is left Unavailable.
    protocol->ScriptAction(DeviceAction::BackupDownload, {false});
    Request(devid, [](TavrelBoard& b) { b.FirmwareUpdate("fw.img", true); });
    ASSERT_TRUE(WaitFinished(devid, 2));
    EXPECT_EQ(protocol->Actions(devid),
              (std::vector<DeviceAction>{DeviceAction::GetInfo, DeviceAction::BackupDownload}));
    EXPECT_TRUE(events->HasPaneLine("pbx (Firmware update): Firmware update skipped: backup failed "
                                    "(Failed)"));
    EXPECT_EQ(State(devid), DeviceState::Unavailable);
    auto finished = events->Of(RecordingEngineEvents::Kind::Finished, devid);
    ASSERT_EQ(finished.size(), 2U);
    EXPECT_EQ(finished[0].action, DeviceAction::BackupDownload);
    EXPECT_EQ(finished[1].action, DeviceAction::FirmwareUpdate);
    EXPECT_EQ(finished[1].outcome, ExchangeOutcome::Failed);

    // With the single scripted failure used up, the backup now succeeds, and StopServices and
    // FirmwareUpdate follow it.
    Request(devid, [](TavrelBoard& b) { b.FirmwareUpdate("fw.img", true); });
    ASSERT_TRUE(WaitFinished(devid, 4));
    auto actions = protocol->Actions(devid);
    EXPECT_EQ(std::vector<DeviceAction>(actions.end() - 3, actions.end()),
              (std::vector<DeviceAction>{DeviceAction::BackupDownload, DeviceAction::StopServices,
                                         DeviceAction::FirmwareUpdate}));
}

TEST_F(WorkerStateMachine, BackupOfADeviceWhoseNameIsNoFolderNeverReachesTheDevice) {
    test::TempDir dir;
    backupFolder = dir.Path().string() + "/";
    Start(kNoTimedPolls);
    // Each name would place the backup file outside a plain subfolder, so the backup is refused
    // before any call: only the Add poll is recorded.
    for (const char* name : {"..", "/etc", "a/b", "."}) {
        SCOPED_TRACE(name);
        int devid = AddAvailable(Device(name));
        Request(devid, [](TavrelBoard& b) { b.BackupDownload(); });
        ASSERT_TRUE(WaitFinished(devid));
        EXPECT_EQ(protocol->Actions(devid), (std::vector<DeviceAction>{DeviceAction::GetInfo}));
        // Reported like any other failed backup: its progress text first.
        std::vector<std::string> lines;
        for (const EngineEvent& event : events->Of(Kind::LogPane)) {
            // rfind with position 0 works as a starts-with test on the pane line.
            if (event.text.rfind(std::string(name) + " (Backup config)", 0) == 0) {
                lines.push_back(event.text + " [" + std::to_string(event.level) + "]");
            }
        }
        EXPECT_EQ(lines,
                  (std::vector<std::string>{
                      std::string(name) + " (Backup config): Backuping configuration... [0]",
                      std::string(name) + " (Backup config): Cannot create backup file! [1]"}));
        // Cleared so the next name's pane lines are not mixed with this one's.
        events->Clear();
    }
}

TEST_F(WorkerStateMachine, RequestThatOutlastsThePollsDueTimeIsFollowedByAFullPeriod) {
    // A rebooting device must show Unavailable for a whole check period, however long the
    // reboot request took; an immediate poll would find it still up and undo that at once.
    Start(1);
    protocol->Hold([](const ScriptedCall& call) { return call.action == DeviceAction::Reboot; });
    int devid = AddAvailable(Device("pbx"));
    Request(devid, [](TavrelBoard& b) { b.RebootDevice(); });
    ASSERT_TRUE(protocol->WaitHeld());
    // 1.5 s is past the 1 s period, so the next poll's due time passes while the reboot is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // past the next poll's due time
    const int pollsBefore = protocol->PollCount(devid);
    protocol->Open();
    ASSERT_TRUE(WaitFinished(devid));
    const auto finished = std::chrono::steady_clock::now();
    EXPECT_EQ(State(devid), DeviceState::Unavailable);
    ASSERT_TRUE(WaitState(devid, DeviceState::Available));
    // 900 ms rather than 1000 ms leaves some slack for timer granularity, while still proving that
    // no immediate poll followed.
    EXPECT_GE(std::chrono::steady_clock::now() - finished, std::chrono::milliseconds(900));
    // Exactly one poll after the reboot, the one that finds the device Available again.
    EXPECT_EQ(protocol->PollCount(devid), pollsBefore + 1);
}

TEST_F(WorkerStateMachine, DestructionDoesNotWaitForAnExchangeThatIsSlowToStop) {
    int devid = AddAvailable(Device("pbx"));
    // Unload must come back in under 250 ms, less than the 300 ms given to Hold, so it cannot have
    // waited for the upload.
    protocol->Hold([](const ScriptedCall& call) { return call.action == DeviceAction::Upload; },
                   std::chrono::milliseconds(300));
    Request(devid, [](TavrelBoard& b) { b.UploadConfig({"big.cfg"}); });
    ASSERT_TRUE(protocol->WaitHeld());
    auto started = std::chrono::steady_clock::now();
    registry->Unload();
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::milliseconds(250)) << "Unload waited for the exchange";
    EXPECT_EQ(registry->Size(), 0U);
    // The abandoned worker ends on its own and reports nothing more about the device.
    EXPECT_EQ(registry->WaitForAbandonedWorkers(std::chrono::seconds(5)), 0U);
    // The removed device reads as Unknown, so the ending worker wrote no later state for it.
    EXPECT_EQ(State(devid), DeviceState::Unknown);
}

} // namespace
} // namespace zlk::test

namespace zlk::test {
namespace {

TEST_F(WorkerStateMachine, RequestsBeyondTheWakeLimitWaitForTheNextWake) {
    // Only the first poll is held, so all 300 reboots are queued before the worker serves any of
    // them.
    protocol->Hold([n = 0](const ScriptedCall& call) mutable {
        return call.action == DeviceAction::GetInfo && ++n == 1;
    });
    int devid = Add("pbx");
    ASSERT_TRUE(protocol->WaitHeld());
    Request(devid, [](TavrelBoard& b) {
        for (int i = 0; i < 300; ++i) {
            b.RebootDevice();
        }
    });
    protocol->Open();
    // 255 requests are served on this wake and the other 45 wait; the 50 ms sleep confirms that no
    // more arrive on their own.
    ASSERT_TRUE(WaitFinished(devid, 255));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(events->Of(Kind::Finished, devid).size(), 255U);
    // The next request wakes the worker once more: one more request is served.
    Request(devid, [](TavrelBoard& b) { b.BackupDownload(); });
    ASSERT_TRUE(WaitFinished(devid, 256));
}

} // namespace
} // namespace zlk::test

namespace zlk::test {
namespace {

TEST_F(WorkerStateMachine, LoweringTheNotificationThresholdWhileDownStillNotifies) {
    // Threshold 5, then four polls (one success, three failures) before the fifth poll is held.
    Start(0, 5);
    protocol->ScriptPolls(0, {true, false, false, false});
    protocol->Hold([n = 0](const ScriptedCall& call) mutable {
        return call.action == DeviceAction::GetInfo && ++n == 5;
    });
    int devid = Add("pbx");
    ASSERT_TRUE(protocol->WaitHeld());
    // Polls is 4 with no mail, which is too few for threshold 5; after lowering the threshold to
    // 3, the count is already past where a mail would fall due, and a mail is still required.
    EXPECT_EQ(registry->GetBoard(devid)->Polls(), 4);
    EXPECT_TRUE(events->Of(Kind::Changed, devid).size() > 0);
    for (const EngineEvent& event : events->Of(Kind::Changed, devid)) {
        EXPECT_NE(event.mask, ChangeMask::kMailRequest);
    }
    settings->Update([](AppSettings& s) { s.unsuccessfulPolls = 3; });
    // Polls after the four scripted ones now fail, so the next failure can raise the mail.
    protocol->SetPollDefault(false);
    protocol->Open();
    EXPECT_TRUE(events->WaitFor([&](const std::vector<EngineEvent>& all) {
        return std::any_of(all.begin(), all.end(), [&](const EngineEvent& e) {
            return e.kind == Kind::Changed && e.devid == devid &&
                   e.mask == ChangeMask::kMailRequest;
        });
    }));
}

} // namespace
} // namespace zlk::test
