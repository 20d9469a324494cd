/*
 * Tests DeviceRegistry through the EngineFixture's scripted protocol and event recorder. The cases
 * cover identifier allocation, deleting and editing devices whose workers are held inside an
 * exchange, and the generation stamped on events so that a late event from an unloaded list can be
 * told apart. They also check that list changes happen only on the owner thread, which edits
 * restart a worker, the log lines of add, edit and delete, and how renames and deletes treat a
 * device's backup folder. protocol->Hold keeps matching calls waiting, so a test can act while a
 * worker is busy. WaitState, WaitHeld and the event waits then keep the test in step with the
 * worker threads.
 */
#include "EngineFixture.h"
#include "log/LogManager.h"
#include "support/TempDir.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace zlk::test {
namespace {

namespace fs = std::filesystem;

// Holds every poll after the first `count` ones.
auto PollsAfter(int count) {
    // Each copy of the returned lambda keeps its own counter, which only GetInfo calls advance,
    // since && skips the increment for other actions. With count 2, the first two polls pass and
    // the third and later are held; with count 0, every poll is held.
    return [n = 0, count](const ScriptedCall& call) mutable {
        return call.action == DeviceAction::GetInfo && ++n > count;
    };
}

class DeviceRegistryTest : public EngineFixture {};

TEST_F(DeviceRegistryTest, IdentifiersCountFromZeroAndRestartAfterUnload) {
    EXPECT_EQ(Add("a"), 0);
    EXPECT_EQ(Add("b"), 1);
    EXPECT_EQ(Add("c"), 2);
    // Deleting identifier 1 leaves a gap that is not reused: the next device gets 3.
    EXPECT_TRUE(registry->DeleteBoard(1, false));
    EXPECT_EQ(registry->Devids(), (std::vector<int>{0, 2}));
    EXPECT_EQ(Add("d"), 3);
    registry->Unload();
    EXPECT_EQ(registry->Size(), 0U);
    // Unload resets the counter, so the first device afterwards is 0 again.
    EXPECT_EQ(Add("e"), 0);
    // Calls with an identifier that is no longer registered fail and return false.
    EXPECT_FALSE(registry->GetBoard(1));
    EXPECT_FALSE(registry->EditBoard(1, Device("x")));
    EXPECT_FALSE(registry->DeleteBoard(1, true));
}

// A large selection in the middle of its uploads goes away with one wait, not one per device;
// every upload ends as interrupted and every busy device becomes idle.
TEST_F(DeviceRegistryTest, DeleteBoardsStopsAThousandUploadsTogether) {
    constexpr int kDevices = 1000;
    std::vector<int> devids;
    for (int i = 0; i < kDevices; ++i) {
        devids.push_back(Add(std::string("d").append(std::to_string(i))));
    }
    for (int devid : devids) {
        // Every device finishes its first poll before uploads are held, so the held calls are
        // uploads only.
        ASSERT_TRUE(WaitState(devid, DeviceState::Available));
    }
    protocol->Hold([](const ScriptedCall& call) { return call.action == DeviceAction::Upload; });
    for (int devid : devids) {
        Request(devid, [](TavrelBoard& b) { b.UploadConfig({"site.cfg"}); });
    }
    // All 1000 workers are now inside a held upload, so each one counts as busy.
    ASSERT_TRUE(protocol->WaitHeld(kDevices, std::chrono::seconds(60)));
    EXPECT_EQ(registry->BusyCount(), static_cast<std::size_t>(kDevices));

    std::vector<int> doomed = devids;
    doomed.push_back(kDevices + 7); // unknown
    doomed.push_back(devids[3]);    // named twice
    const auto started = std::chrono::steady_clock::now();
    // The unknown identifier and the repeated one are not counted; the call reports the 1000
    // distinct devices it removed.
    EXPECT_EQ(registry->DeleteBoards(doomed, false), static_cast<std::size_t>(kDevices));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(registry->Size(), 0U);

    // The delete returned without waiting for the held workers. This waits for them to end, after
    // which BusyCount must be zero.
    EXPECT_EQ(registry->WaitForAbandonedWorkers(std::chrono::seconds(30)), 0U);
    EXPECT_EQ(registry->BusyCount(), 0U);
    std::size_t interrupted = 0;
    for (const EngineEvent& event : events->Of(Kind::Finished)) {
        // Every removed device must report exactly one Upload that ended Interrupted with a false
        // result.
        interrupted += event.action == DeviceAction::Upload &&
                               event.outcome == ExchangeOutcome::Interrupted && !event.result
                           ? 1
                           : 0;
    }
    EXPECT_EQ(interrupted, static_cast<std::size_t>(kDevices));
}

// Identifiers restart at 0 after an unload. A worker of the old list that is slow to give up
// posts its last events after the new device with its identifier has started: they carry the
// old generation, and its idle does not count down the new list's busy devices.
TEST_F(DeviceRegistryTest, EventsOfAnUnloadedListCarryItsGeneration) {
    // A new registry starts at generation 1, and Unload moves it to 2.
    EXPECT_EQ(registry->Generation(), 1U);
    const int old = Add("old");
    ASSERT_TRUE(WaitState(old, DeviceState::Available));
    protocol->Hold([](const ScriptedCall& call) { return call.action == DeviceAction::Reboot; },
                   std::chrono::milliseconds(400));
    Request(old, [](TavrelBoard& b) { b.RebootDevice(); });
    ASSERT_TRUE(protocol->WaitHeld());
    // BusyCount is 1 while the reboot is held.
    EXPECT_EQ(registry->BusyCount(), 1U);

    registry->Unload(); // gives up on the worker after kStopWait
    EXPECT_EQ(registry->Generation(), 2U);
    // Unload also clears the busy count, even though the held worker has not ended yet.
    EXPECT_EQ(registry->BusyCount(), 0U);
    const int reused = Add("new");
    // The new device reuses identifier 0, so only the generation tells its events from those of
    // the old worker.
    ASSERT_EQ(reused, old);
    ASSERT_TRUE(WaitState(reused, DeviceState::Available));
    Request(reused, [](TavrelBoard& b) { b.BackupDownload(); });
    EXPECT_EQ(registry->WaitForAbandonedWorkers(std::chrono::seconds(5)), 0U);
    // Two Finished events arrive for identifier 0: the old reboot and the new download.
    ASSERT_TRUE(events->WaitForCount(Kind::Finished, 2, reused));

    const std::vector<EngineEvent> all = events->Events();
    std::ptrdiff_t firstOfNew = -1;
    std::ptrdiff_t oldFinished = -1;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const EngineEvent& event = all[i];
        // Only the remaining event kinds for identifier 0 are used to find the first event of the
        // new list and the old reboot's Finished.
        if (event.devid != old || event.kind == Kind::ChangedNow || event.kind == Kind::Note) {
            continue;
        }
        if (event.generation == 2 && firstOfNew < 0) {
            firstOfNew = static_cast<std::ptrdiff_t>(i);
        }
        if (event.kind == Kind::Finished && event.action == DeviceAction::Reboot) {
            oldFinished = static_cast<std::ptrdiff_t>(i);
            EXPECT_EQ(event.generation, 1U);
            EXPECT_EQ(event.outcome, ExchangeOutcome::Interrupted);
        }
        if (event.kind == Kind::Finished && event.action == DeviceAction::BackupDownload) {
            EXPECT_EQ(event.generation, 2U);
        }
    }
    ASSERT_GE(firstOfNew, 0);
    EXPECT_GT(oldFinished, firstOfNew); // the case the generation exists for
    std::vector<bool> oldBusy;
    for (const EngineEvent& event : events->Of(Kind::Busy, old)) {
        if (event.generation == 1) {
            oldBusy.push_back(event.result);
        }
    }
    // The old worker's Busy events are true then false, both under generation 1.
    EXPECT_EQ(oldBusy, (std::vector<bool>{true, false}));
    // The old worker's closing idle did not lower the new list's count.
    EXPECT_EQ(registry->BusyCount(), 0U);
}

// An edit that restarts the worker gives up on one that is slow to stop, like a delete: the
// replacement polls the new address at once, and the old worker's request still ends once.
TEST_F(DeviceRegistryTest, EditDoesNotWaitLongForAWorkerSlowToStop) {
    const int devid = Add("pbx");
    ASSERT_TRUE(WaitState(devid, DeviceState::Available));
    // The reboot is held for 600 ms, longer than the 300 ms bound below, so the edit must give up
    // on the worker instead of waiting for it.
    protocol->Hold([](const ScriptedCall& call) { return call.action == DeviceAction::Reboot; },
                   std::chrono::milliseconds(600));
    Request(devid, [](TavrelBoard& b) { b.RebootDevice(); });
    ASSERT_TRUE(protocol->WaitHeld());

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(registry->EditBoard(devid, Device("pbx", "127.0.0.2")));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    ASSERT_TRUE(WaitState(devid, DeviceState::Available));
    // The replacement worker's latest protocol call already uses the edited address.
    EXPECT_EQ(protocol->Calls(devid).back().address, "127.0.0.2");

    EXPECT_EQ(registry->WaitForAbandonedWorkers(std::chrono::seconds(5)), 0U);
    auto finished = events->Of(Kind::Finished, devid);
    // The abandoned request still ends exactly once, as Interrupted, and Busy goes true then
    // false.
    ASSERT_EQ(finished.size(), 1U);
    EXPECT_EQ(finished[0].outcome, ExchangeOutcome::Interrupted);
    std::vector<bool> busy;
    for (const EngineEvent& event : events->Of(Kind::Busy, devid)) {
        busy.push_back(event.result);
    }
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(registry->BusyCount(), 0U);
    LockedDevice board = registry->GetBoard(devid);
    // The replacement worker has left the device idle.
    EXPECT_FALSE(board->Busy());
}

// The operations that change the device list belong to one thread; from another they stop
// the process before two threads can race on the list.
TEST_F(DeviceRegistryTest, ListChangesOffTheOwnerThreadAbort) {
    // The threadsafe style re-runs the test binary for each death check, which gtest advises when
    // threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int devid = Add("pbx");
    struct Case {
        const char* operation;
        std::function<void(DeviceRegistry&)> call;
    };
    const Case cases[] = {
        {"AddBoard", [](DeviceRegistry& r) { r.AddBoard(Device("x")); }},
        {"EditBoard", [devid](DeviceRegistry& r) { r.EditBoard(devid, Device("y")); }},
        {"DeleteBoard", [devid](DeviceRegistry& r) { r.DeleteBoards({devid}, false); }},
        {"Unload", [](DeviceRegistry& r) { r.Unload(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // Each operation is called from a fresh thread, and the process must abort with the
        // operation's name in the message.
        EXPECT_DEATH(std::thread([&] { c.call(*registry); }).join(),
                     std::string(c.operation) + " called off the user-interface thread");
    }
    // Handed over, the other thread may change the list, and this one may not.
    std::thread([&] {
        registry->SetOwnerThread(std::this_thread::get_id());
        // The new owner may add a device; it gets identifier 1 because 0 is still taken.
        EXPECT_EQ(registry->AddBoard(Device("owned")), 1);
    }).join();
    EXPECT_DEATH(registry->Unload(), "Unload called off the user-interface thread");
    // Ownership returns to this thread, so list changes from it are allowed again.
    registry->SetOwnerThread(std::this_thread::get_id());
    // The deaths ran in child processes, so this registry holds only "pbx" and "owned".
    EXPECT_EQ(registry->Size(), 2U);
}

TEST_F(DeviceRegistryTest, EditRestartsTheWorkerOnlyForConnectionChanges) {
    struct Case {
        const char* what;
        void (*change)(DeviceFields&);
        bool restart;
        unsigned mask;
    };
    // Each row gives the ChangedNow mask the edit must send, compared exactly. Edits that leave
    // the connection alone keep the worker, and the check mark is never taken from an edit.
    const Case cases[] = {
        {"description", [](DeviceFields& f) { f.descr = "rack 2"; }, false, 0x0400},
        {"group", [](DeviceFields& f) { f.group = "branch"; }, false, 0x0004},
        {"name", [](DeviceFields& f) { f.name = "renamed"; }, false, 0x0002},
        {"send mail", [](DeviceFields& f) { f.sendmail = true; }, false, 0x1002},
        {"HTTP port of an HTTPS device", [](DeviceFields& f) { f.port = "8080"; }, false, 0x0020},
        {"check mark is not edited", [](DeviceFields& f) { f.sel = false; }, false, 0},
        {"switch to HTTP", [](DeviceFields& f) { f.secure = false; }, true, 0x0811},
        {"HTTPS port", [](DeviceFields& f) { f.sport = "8443"; }, true, 0x0841},
        {"address", [](DeviceFields& f) { f.address = "127.0.0.2"; }, true, 0x0809},
        {"user name", [](DeviceFields& f) { f.username = "root"; }, true, 0x0881},
        {"password", [](DeviceFields& f) { f.password = "other"; }, true, 0x0901},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a fresh protocol and Start without timed polls, so poll counts start anew
        // and come only from the first poll and a restart.
        protocol = std::make_shared<ScriptedProtocol>(events);
        Start(kNoTimedPolls);
        int devid = AddAvailable(Device("pbx"));
        // PollsAfter(0) holds every poll from now on, so a restarted worker is stuck in its first
        // poll.
        protocol->Hold(PollsAfter(0));
        DeviceFields edited = Device("pbx");
        c.change(edited);
        // Clearing the events leaves only those the edit sends.
        events->Clear();
        ASSERT_TRUE(registry->EditBoard(devid, edited));

        auto sent = events->Of(Kind::ChangedNow, devid);
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent[0].mask, c.mask);
        LockedDevice board = registry->GetBoard(devid);
        DeviceFields stored = board->Fields();
        EXPECT_TRUE(stored.sel);
        // sel is copied over because the stored mark stays true whatever the edit holds; every
        // other field must equal the edit.
        stored.sel = edited.sel;
        EXPECT_EQ(stored, edited);
        if (c.restart) {
            // The new worker polls at once; its poll is held, so the device shows Unknown.
            EXPECT_EQ(board->State(), DeviceState::Unknown);
            EXPECT_EQ(board->Status().statusText, "");
            board.Release();
            EXPECT_TRUE(protocol->WaitHeld());
            // Two polls: the original worker's first and the restarted worker's first.
            EXPECT_EQ(protocol->PollCount(devid), 2);
        } else {
            EXPECT_EQ(board->State(), DeviceState::Available);
            EXPECT_EQ(protocol->PollCount(devid), 1);
        }
        board.Release();
        protocol->Open();
        // Resetting the registry ends this row's workers before the next row builds its own.
        registry.reset();
    }
}

TEST_F(DeviceRegistryTest, LogLinesOfAddEditAndDelete) {
    TempDir dir;
    {
        LogManager manager(dir / "engine.log");
        InstallLogManager(&manager);
        DeviceFields fields = Device("pbx");
        fields.sendmail = true;
        int devid = AddAvailable(fields);
        fields.address = "127.0.0.3";
        registry->EditBoard(devid, fields);
        // Identifier 9 does not exist, which produces the "Device not found" line.
        registry->GetBoard(9);
        registry->DeleteBoard(devid, false);
        // The registry is reset while the manager is still installed, so any lines its teardown
        // writes land in this log.
        registry.reset();
        InstallLogManager(nullptr);
    }
    std::string log;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        log += ReadFile(entry.path());
    }
    // Thread ids vary between runs, so lines that mention one end just before its value.
    for (const char* line :
         {"AddBoard. Adding device: devid:0. name:pbx, ip:127.0.0.1, port:443, secure. Send mail: "
          "Yes",
          "AddBoard. Starting thread: devid:0. threadid:", "Run. Entering: devid:0. threadid:",
          "Run. Wait timeout: devid:0.",
          "ChangeBoardState. State changed: devid:0. state:Available.",
          "Board devid:0. state:Available. Polls: 0. LastState: Unknown. CfgPoll: 3",
          "EditBoard. Entering: devid:0.",
          "EditBoard. Changing device: devid:0. name:pbx; ip:127.0.0.3, port:443; secure.",
          "EditBoard. Restart needed. Stopping thread: devid:0. threadid:",
          "EditBoard. Restart needed. Starting thread: devid:0. threadid:",
          "ChangeBoardState. Entering: devid:0. state:Unknown.",
          "GetBoard. Device not found: devid:9.", "DeleteBoard. Entering: devid:0.",
          "DeleteBoard. Device found, deleting: devid:0.",
          "~TavrelBoard. Stopping thread: devid:0. threadid:",
          "~TavrelBoard. Thread stopped: devid:0. threadid:", "Unload."}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

// A backup folder with a device folder and a neighbour outside it that must never be touched.
class BackupFolderTest : public EngineFixture {
protected:
    // "pbx" holds a device file, while neighbour.txt outside Backup and other.bin beside the
    // device folders must never change. backupFolder is set before Start, which comes last.
    BackupFolderTest() {
        root = dir.Path() / "root";
        backup = root / "Backup";
        fs::create_directories(backup / "pbx");
        WriteFile(backup / "pbx" / "config_2011-3-7_0905.bin", "old");
        WriteFile(root / "neighbour.txt", "keep");
        WriteFile(backup / "other.bin", "keep");
        backupFolder = backup.string() + "/";
        Start(kNoTimedPolls);
    }
    // The edit keeps every field but the name, so only the folder handling of a rename is
    // exercised.
    bool Rename(int devid, const std::string& name) {
        DeviceFields fields = registry->GetBoard(devid)->Fields();
        fields.name = name;
        return registry->EditBoard(devid, fields);
    }
    void ExpectOutsideUntouched() {
        EXPECT_EQ(ReadFile(root / "neighbour.txt"), "keep");
        EXPECT_EQ(ReadFile(backup / "other.bin"), "keep");
    }

    TempDir dir;
    fs::path root;
    fs::path backup;
};

TEST_F(BackupFolderTest, RenameMovesTheDeviceFolder) {
    int devid = Add("pbx");
    ASSERT_TRUE(Rename(devid, "office"));
    EXPECT_EQ(ReadFile(backup / "office" / "config_2011-3-7_0905.bin"), "old");
    EXPECT_FALSE(fs::exists(backup / "pbx"));
}

// The two folders' files merge where no names clash. The clashing file keeps its place in "pbx",
// so that folder survives.
TEST_F(BackupFolderTest, RenameOntoAnExistingFolderKeepsBothFoldersFiles) {
    fs::create_directories(backup / "office");
    WriteFile(backup / "office" / "config_2011-3-7_0905.bin", "theirs");
    WriteFile(backup / "pbx" / "config_2012-1-1_0000.bin", "mine");
    int devid = Add("pbx");
    ASSERT_TRUE(Rename(devid, "office"));
    EXPECT_EQ(ReadFile(backup / "office" / "config_2011-3-7_0905.bin"), "theirs");
    EXPECT_EQ(ReadFile(backup / "office" / "config_2012-1-1_0000.bin"), "mine");
    // The clashing file is not overwritten; it stays where it was.
    EXPECT_EQ(ReadFile(backup / "pbx" / "config_2011-3-7_0905.bin"), "old");
}

// A device with no folder is renamed without any folder being created.
TEST_F(BackupFolderTest, RenameWithoutAFolderStillRenames) {
    int devid = Add("nofolder");
    ASSERT_TRUE(Rename(devid, "office"));
    EXPECT_EQ(registry->GetBoard(devid)->Fields().name, "office");
    EXPECT_FALSE(fs::exists(backup / "office"));
}

TEST_F(BackupFolderTest, DeleteRemovesOnlyTheDevicesOwnFolderAndOnlyWhenAsked) {
    int devid = Add("pbx");
    // Deleting with false leaves the folder; the second delete, with true, removes only "pbx" and
    // keeps Backup.
    ASSERT_TRUE(registry->DeleteBoard(devid, false));
    EXPECT_TRUE(fs::exists(backup / "pbx"));
    devid = Add("pbx");
    ASSERT_TRUE(registry->DeleteBoard(devid, true));
    EXPECT_FALSE(fs::exists(backup / "pbx"));
    EXPECT_TRUE(fs::exists(backup));
    ExpectOutsideUntouched();
}

TEST_F(BackupFolderTest, DeleteLogsADeletionOnlyWhenThereWasAFolder) {
    TempDir logs;
    {
        LogManager manager(logs / "engine.log");
        InstallLogManager(&manager);
        // The first device gets identifier 0 and the second gets 1, because identifiers continue
        // after a delete.
        ASSERT_TRUE(registry->DeleteBoard(Add("pbx"), true));
        ASSERT_TRUE(registry->DeleteBoard(Add("nofolder"), true));
        InstallLogManager(nullptr);
    }
    std::string log;
    for (const auto& entry : fs::directory_iterator(logs.Path())) {
        log += ReadFile(entry.path());
    }
    EXPECT_NE(
        log.find("DeleteBoard. Backup dir deleted: devid:0. dir:" + (backup / "pbx").string()),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("DeleteBoard. No backup dir to delete: devid:1."), std::string::npos) << log;
    EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    // Only the device that had a folder logs a deletion, and no failure is logged.
    EXPECT_EQ(log.find("deleted: devid:1."), std::string::npos) << log;
}

TEST_F(BackupFolderTest, NamesThatAreNotFolderNamesTouchNothing) {
    // These names are empty, relative, absolute or climb upward. Renaming to "moved" and back,
    // then deleting with true, must create, move and remove nothing.
    for (const std::string& name :
         {std::string(".."), std::string("."), std::string(""), std::string("/"),
          std::string("../root"), root.string(), std::string("pbx/../..")}) {
        SCOPED_TRACE(name);
        int devid = Add(name);
        EXPECT_TRUE(Rename(devid, "moved"));
        EXPECT_FALSE(fs::exists(backup / "moved"));
        EXPECT_TRUE(Rename(devid, name));
        EXPECT_TRUE(registry->DeleteBoard(devid, true));
        EXPECT_TRUE(fs::exists(backup / "pbx" / "config_2011-3-7_0905.bin"));
        ExpectOutsideUntouched();
    }
    // Renaming a normal device to such a name does not move its folder out either.
    int devid = Add("pbx");
    // A name that climbs out of Backup is accepted as a name, but the "pbx" folder stays where it
    // is.
    EXPECT_TRUE(Rename(devid, "../escaped"));
    EXPECT_FALSE(fs::exists(root / "escaped"));
    EXPECT_TRUE(fs::exists(backup / "pbx"));
}

TEST_F(BackupFolderTest, AnUnusableBackupFolderSettingTouchesNothing) {
    // With an empty backup folder setting, a delete that asks for the folder to go leaves "pbx" in
    // place.
    settings->Update([](AppSettings& s) { s.backupFolder = ""; });
    int devid = Add("pbx");
    EXPECT_TRUE(registry->DeleteBoard(devid, true));
    EXPECT_TRUE(fs::exists(backup / "pbx"));
}

} // namespace
} // namespace zlk::test
