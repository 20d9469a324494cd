#include "EngineFixture.h"
#include "log/LogManager.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace zlk::test {
namespace {

namespace fs = std::filesystem;

// Holds every poll after the first `count` ones.
auto PollsAfter(int count) {
    return [n = 0, count](const ScriptedCall& call) mutable {
        return call.action == DeviceAction::GetInfo && ++n > count;
    };
}

class DeviceRegistryTest : public EngineFixture {};

TEST_F(DeviceRegistryTest, IdentifiersCountFromZeroAndRestartAfterUnload) {
    EXPECT_EQ(Add("a"), 0);
    EXPECT_EQ(Add("b"), 1);
    EXPECT_EQ(Add("c"), 2);
    EXPECT_TRUE(registry->DeleteBoard(1, false));
    EXPECT_EQ(registry->Devids(), (std::vector<int>{0, 2}));
    EXPECT_EQ(Add("d"), 3);
    registry->Unload();
    EXPECT_EQ(registry->Size(), 0U);
    EXPECT_EQ(Add("e"), 0);
    EXPECT_FALSE(registry->GetBoard(1));
    EXPECT_FALSE(registry->EditBoard(1, Device("x")));
    EXPECT_FALSE(registry->DeleteBoard(1, true));
}

TEST_F(DeviceRegistryTest, EditRestartsTheWorkerOnlyForConnectionChanges) {
    struct Case {
        const char* what;
        void (*change)(DeviceFields&);
        bool restart;
        unsigned mask;
    };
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
        protocol = std::make_shared<ScriptedProtocol>(events);
        Start(kNoTimedPolls);
        int devid = AddAvailable(Device("pbx"));
        protocol->Hold(PollsAfter(0));
        DeviceFields edited = Device("pbx");
        c.change(edited);
        events->Clear();
        ASSERT_TRUE(registry->EditBoard(devid, edited));

        auto sent = events->Of(Kind::ChangedNow, devid);
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent[0].mask, c.mask);
        LockedDevice board = registry->GetBoard(devid);
        DeviceFields stored = board->Fields();
        EXPECT_TRUE(stored.sel);
        stored.sel = edited.sel;
        EXPECT_EQ(stored, edited);
        if (c.restart) {
            // The new worker polls at once; its poll is held, so the device shows Unknown.
            EXPECT_EQ(board->State(), DeviceState::Unknown);
            EXPECT_EQ(board->Status().statusText, "");
            board.Release();
            EXPECT_TRUE(protocol->WaitHeld());
            EXPECT_EQ(protocol->PollCount(devid), 2);
        } else {
            EXPECT_EQ(board->State(), DeviceState::Available);
            EXPECT_EQ(protocol->PollCount(devid), 1);
        }
        board.Release();
        protocol->Open();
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
        registry->GetBoard(9);
        registry->DeleteBoard(devid, false);
        registry.reset();
        InstallLogManager(nullptr);
    }
    std::string log;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        log += ReadFile(entry.path());
    }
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

TEST_F(BackupFolderTest, RenameWithoutAFolderStillRenames) {
    int devid = Add("nofolder");
    ASSERT_TRUE(Rename(devid, "office"));
    EXPECT_EQ(registry->GetBoard(devid)->Fields().name, "office");
    EXPECT_FALSE(fs::exists(backup / "office"));
}

TEST_F(BackupFolderTest, DeleteRemovesOnlyTheDevicesOwnFolderAndOnlyWhenAsked) {
    int devid = Add("pbx");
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
    EXPECT_EQ(log.find("deleted: devid:1."), std::string::npos) << log;
}

TEST_F(BackupFolderTest, NamesThatAreNotFolderNamesTouchNothing) {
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
    EXPECT_TRUE(Rename(devid, "../escaped"));
    EXPECT_FALSE(fs::exists(root / "escaped"));
    EXPECT_TRUE(fs::exists(backup / "pbx"));
}

TEST_F(BackupFolderTest, AnUnusableBackupFolderSettingTouchesNothing) {
    settings->Update([](AppSettings& s) { s.backupFolder = ""; });
    int devid = Add("pbx");
    EXPECT_TRUE(registry->DeleteBoard(devid, true));
    EXPECT_TRUE(fs::exists(backup / "pbx"));
}

} // namespace
} // namespace zlk::test
