/*
 * Tests the device list file. LoadFromFile parses brace-delimited blocks of name=value lines into
 * the fixture's registry, and SaveToFile writes the registry back. Through LoadResult and
 * FileVersion, both report what they read or wrote, and ChangedOnDisk compares a file against such
 * a version. The Loaded helper reads every registered device back in Devids order, so tests
 * compare whole DeviceFields. The cases cover defaults for missing or malformed keys, round trips
 * of awkward values, length limits, each kind of load failure, and the order of new-device and
 * poll events after a load. They also check that a failed load or save leaves the registry and the
 * existing file as they were.
 */
#include "engine/DeviceListFile.h"

#include "EngineFixture.h"
#include "engine/PasswordScrambling.h"
#include "engine/WorkspaceFields.h"
#include "log/LogManager.h"
#include "support/TempDir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace zlk::test {
namespace {

class DeviceListFileTest : public EngineFixture {
protected:
    // Fields are copied out of each board through GetBoard, in the order Devids gives, so index i
    // matches the i-th block read or the i-th device added.
    std::vector<DeviceFields> Loaded() {
        std::vector<DeviceFields> all;
        for (int devid : registry->Devids()) {
            all.push_back(registry->GetBoard(devid)->Fields());
        }
        return all;
    }
    TempDir dir;
    std::string path = dir / "office.zlk";
};

// Members not set here (address, user name, group, description) keep their defaults, so every
// reading case also checks that the loader leaves them unset.
DeviceFields Fields(std::string name, bool secure, std::string port, std::string sport,
                    bool sel = true, bool sendmail = false, std::string password = "") {
    DeviceFields f;
    f.name = std::move(name);
    f.secure = secure;
    f.port = std::move(port);
    f.sport = std::move(sport);
    f.sel = sel;
    f.sendmail = sendmail;
    f.password = std::move(password);
    return f;
}

TEST_F(DeviceListFileTest, ReadingRules) {
    struct Case {
        const char* entries;
        DeviceFields expected;
    };
    // Without sport, a lone port goes to the protocol chosen by secure and the other port takes
    // its default (80 or 443). Of the secure values tried, only 0 turns it off. Only sel=0 clears
    // the mark. sendmail is false when empty or 0 and true for any other value. Malformed or short
    // scrambled passwords read as empty. ".." is kept as a name, and a comment line is skipped,
    // leaving the name empty.
    const Case cases[] = {
        {"name=one-port\nport=8443\nsecure=1\n", Fields("one-port", true, "80", "8443")},
        {"name=no-secure\nport=81\n", Fields("no-secure", true, "80", "81")},
        {"name=plain\nsecure=0\nport=8080\n", Fields("plain", false, "8080", "443")},
        {"name=secure-empty\nsecure=\nport=1\nsport=2\n", Fields("secure-empty", true, "1", "2")},
        {"name=secure-word\nsecure=no\nport=1\nsport=2\n", Fields("secure-word", true, "1", "2")},
        {"name=sel-0\nsel=0\nport=1\nsport=2\n", Fields("sel-0", true, "1", "2", false)},
        {"name=sel-2\nsel=2\nport=1\nsport=2\n", Fields("sel-2", true, "1", "2", true)},
        {"name=mail-empty\nsendmail=\nport=1\nsport=2\n",
         Fields("mail-empty", true, "1", "2", true, false)},
        {"name=mail-0\nsendmail=0\nport=1\nsport=2\n",
         Fields("mail-0", true, "1", "2", true, false)},
        {"name=mail-x\nsendmail=x\nport=1\nsport=2\n",
         Fields("mail-x", true, "1", "2", true, true)},
        {"name=bad-password\npassword=zz\nport=1\nsport=2\n",
         Fields("bad-password", true, "1", "2")},
        {"name=short-password\npassword=3827332036\nport=1\nsport=2\n",
         Fields("short-password", true, "1", "2")},
        {"name=good-password\npassword=38273320362235504551435764523459\nport=1\nsport=2\n",
         Fields("good-password", true, "1", "2", true, false, "a")},
        {"name=..\nport=1\nsport=2\n", Fields("..", true, "1", "2")},
        {"# a comment\nport=1\nsport=2\n", Fields("", true, "1", "2")},
    };
    std::string text;
    for (const Case& c : cases) {
        // Each row becomes one block, and the blocks are concatenated, so the i-th device loaded
        // must match the i-th row.
        text += std::string("{\n") + c.entries + "}\n";
    }
    WriteFile(path, text);
    ASSERT_TRUE(LoadFromFile(*registry, path));
    std::vector<DeviceFields> loaded = Loaded();
    ASSERT_EQ(loaded.size(), std::size(cases));
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        EXPECT_EQ(loaded[i], cases[i].expected) << cases[i].entries;
    }
}

TEST_F(DeviceListFileTest, SaveAndLoadKeepEveryFieldAndTheOrder) {
    std::vector<DeviceFields> devices;
    // Passwords holding = and #, and an empty one, check that these characters inside a value
    // survive and are not taken as a separator or a comment.
    for (const char* password : {"p=ss#word", "#", "==", ""}) {
        DeviceFields f = Device("dev " + std::to_string(devices.size()));
        f.group = "Branch = East # 2";
        f.password = password;
        f.descr = "  leading blanks kept";
        // The flags alternate with the index, so each one is stored both set and clear across the
        // four devices.
        f.sendmail = devices.size() % 2 == 0;
        f.sel = devices.size() != 1;
        f.secure = devices.size() != 2;
        f.port = std::to_string(8000 + devices.size());
        devices.push_back(f);
    }
    DeviceFields longest = Device("longest");
    longest.password.clear();
    for (std::size_t i = 0; i < kMaxPasswordLength; ++i) {
        // 0x21 + i % 90 keeps each byte between 0x21 and 0x7A, printable and non-blank, so the
        // longest allowed password is made only of storable characters.
        longest.password.push_back(static_cast<char>(0x21 + i % 90));
    }
    // The description and the address at exactly their MaxWorkspaceValue lengths must pass
    // CheckBoardFields and survive the round trip.
    longest.descr = std::string(MaxWorkspaceValue("descr"), 'd');
    longest.address = std::string(MaxWorkspaceValue("address"), 'a');
    devices.push_back(longest);
    for (const DeviceFields& f : devices) {
        ASSERT_EQ(CheckBoardFields(f), "");
        Add(f);
    }
    ASSERT_TRUE(SaveToFile(*registry, path));
    registry->Unload();
    ASSERT_TRUE(LoadFromFile(*registry, path));
    EXPECT_EQ(Loaded(), devices);
    // Five devices added after a fresh start load back as 0 to 4 in file order.
    EXPECT_EQ(registry->Devids(), (std::vector<int>{0, 1, 2, 3, 4}));
    // The password is written scrambled, so its clear form must not appear anywhere in the file.
    EXPECT_EQ(ReadFile(path).find("p=ss#word"), std::string::npos) << "password in clear";
}

TEST_F(DeviceListFileTest, LoadedDevicesArePolledOnceTheWholeListIsIn) {
    // The first polls of a large workspace must not compete with its loading: every device is
    // listed before any is polled, and each is then polled at once.
    std::string text;
    for (int i = 0; i < 200; ++i) {
        // Each block opens with text before the brace, and loading all 200 shows that such a block
        // is still read.
        text += "section {\nname=pbx" + std::to_string(i) + "\nport=80\nsport=443\n}\n";
    }
    WriteFile(path, text);
    ASSERT_TRUE(LoadFromFile(*registry, path));
    // The test takes Note events to be polls, so this waits until all 200 devices have polled
    // once.
    ASSERT_TRUE(events->WaitFor([](const std::vector<EngineEvent>& all) {
        return std::count_if(all.begin(), all.end(), [](const EngineEvent& event) {
                   return event.kind == EngineEvent::Kind::Note;
               }) == 200;
    }));
    const std::vector<EngineEvent> all = events->Events();
    const auto firstPoll = std::find_if(all.begin(), all.end(), [](const EngineEvent& event) {
        return event.kind == EngineEvent::Kind::Note;
    });
    // After the first poll no new-device change may follow, so every device was announced before
    // any poll.
    EXPECT_EQ(std::count_if(firstPoll, all.end(),
                            [](const EngineEvent& event) {
                                return event.kind == EngineEvent::Kind::ChangedNow &&
                                       event.mask == ChangeMask::kNewDevice;
                            }),
              0);
}

TEST_F(DeviceListFileTest, TrailingBlanksOfADescriptionAreLost) {
    DeviceFields f = Device("pbx");
    f.descr = "rack 2   ";
    Add(f);
    ASSERT_TRUE(SaveToFile(*registry, path));
    registry->Unload();
    ASSERT_TRUE(LoadFromFile(*registry, path));
    // Leading blanks survive a round trip (see the previous test), but trailing ones do not.
    EXPECT_EQ(Loaded().at(0).descr, "rack 2");
}

TEST_F(DeviceListFileTest, ValuesThatCannotBeStoredAreRefusedWhereTheyAreEntered) {
    DeviceFields f = Device("pbx");
    // One character past the limit, which is 1023 − 6 − 1 = 1016, so 1017 characters.
    f.descr = std::string(MaxWorkspaceValue("descr") + 1, 'd');
    EXPECT_NE(CheckBoardFields(f), "");
    f.descr = "two\nlines";
    EXPECT_NE(CheckBoardFields(f), "");
    f.descr.clear();
    f.password = std::string(kMaxPasswordLength + 1, 'p');
    EXPECT_NE(CheckBoardFields(f), "");
    EXPECT_EQ(MaxWorkspaceValue("descr"), 1023U - 7U); // "descr=" and the line feed
    // Names that could leave the device's folder are refused, while a blank inside a name is
    // allowed.
    EXPECT_EQ(CheckDeviceFolderName("a/b"), "Device name must not contain path separators!");
    EXPECT_EQ(CheckDeviceFolderName(".."), "Device name must not contain path separators!");
    EXPECT_EQ(CheckDeviceFolderName("Office 1"), "");
}

TEST_F(DeviceListFileTest, EmptyFileIsAnEmptyList) {
    WriteFile(path, "");
    EXPECT_TRUE(LoadFromFile(*registry, path));
    EXPECT_EQ(registry->Size(), 0U);
    ASSERT_TRUE(SaveToFile(*registry, path));
    // Saving an empty registry writes an empty file, which the load above accepts as an empty
    // list.
    EXPECT_EQ(ReadFile(path), "");
}

TEST_F(DeviceListFileTest, FailedLoadsKeepTheDevicesAlreadyRegistered) {
    WriteFile(path, "{\nname=first\n}\n{\nname=second\n}\n");
    ASSERT_TRUE(LoadFromFile(*registry, path));
    TempDir logDir;
    LogManager manager(logDir / "engine.log");
    InstallLogManager(&manager);
    const std::string corrupted = dir / "corrupted.zlk";
    WriteFile(corrupted, "{\nname=third\n}\n{\nname=fourth\n");
    const std::string longLine = dir / "long.zlk";
    // "descr=" plus 1024 characters and a line feed makes 1031 bytes, beyond the 1023 a line may
    // hold, so this load must fail.
    WriteFile(longLine, "{\nname=x\ndescr=" + std::string(1024, 'd') + "\n}\n");
    EXPECT_FALSE(LoadFromFile(*registry, corrupted));
    EXPECT_FALSE(LoadFromFile(*registry, longLine));
    EXPECT_FALSE(LoadFromFile(*registry, dir / "missing.zlk"));
    // Neither the unclosed file nor the long line adds a device, and the missing file changes
    // nothing: the two devices from the first load remain, in order.
    EXPECT_EQ(Loaded().size(), 2U);
    EXPECT_EQ(Loaded().at(1).name, "second");
    // The registry and the log manager are both taken down before the log is read, and every file
    // in the log folder is read, so the expected line is found in whichever file holds it.
    registry.reset();
    InstallLogManager(nullptr);
    std::string log = ReadFile(logDir.Path() / "engine.log");
    for (const auto& entry : std::filesystem::directory_iterator(logDir.Path())) {
        log += ReadFile(entry.path());
    }
    EXPECT_NE(log.find("LoadFromFile. Error opening file: file:" + corrupted + "."),
              std::string::npos);
}

// Each failure is told apart, and a file of text with no device is not taken for an empty list
// (which the next save would write over).
TEST_F(DeviceListFileTest, FailuresSayWhy) {
    struct Case {
        const char* name;
        // "absent.zlk" carries empty bytes, but the loop never writes it, so that file does not
        // exist.
        std::optional<std::string> bytes; // none: a folder of that name
        LoadFailure failure;
        const char* inMessage;
    };
    const Case cases[] = {
        {"absent.zlk", std::string(), LoadFailure::Missing, "absent.zlk"},
        {"folder.zlk", std::nullopt, LoadFailure::NotAFile, "folder.zlk"},
        {"unclosed.zlk", "{\nname=pbx\n", LoadFailure::Corrupted, "unclosed.zlk"},
        {"notes.zlk", "Meeting notes\nnot a device list\n", LoadFailure::NotADeviceList,
         "holds no device list"},
        {"comments.zlk", "# nothing yet\n\n  # indented\r\n", LoadFailure::None, ""},
        {"empty.zlk", "", LoadFailure::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / c.name;
        if (!c.bytes) {
            std::filesystem::create_directory(file);
        } else if (std::string(c.name) != "absent.zlk") {
            WriteFile(file, *c.bytes);
        }
        const LoadResult loaded = LoadFromFile(*registry, file);
        EXPECT_EQ(loaded.failure, c.failure);
        // A LoadResult converts to true only when its failure is None.
        EXPECT_EQ(static_cast<bool>(loaded), c.failure == LoadFailure::None);
        // An empty inMessage is always found, so the successful rows do not constrain the message.
        EXPECT_NE(loaded.message.find(c.inMessage), std::string::npos) << loaded.message;
        // No row adds a device, not even the two that load successfully.
        EXPECT_EQ(registry->Size(), 0U);
    }
}

TEST_F(DeviceListFileTest, UnreadableFileIsToldApart) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop root";
    }
    WriteFile(path, "{\nname=pbx\n}\n");
    // With no permissions the file exists but cannot be opened, which must be reported as
    // Unreadable rather than Missing.
    std::filesystem::permissions(path, std::filesystem::perms::none);
    const LoadResult loaded = LoadFromFile(*registry, path);
    EXPECT_EQ(loaded.failure, LoadFailure::Unreadable);
    EXPECT_FALSE(loaded.message.empty());
    EXPECT_EQ(registry->Size(), 0U);
}

// A second console on the same workspace: loads the file into a registry of its own, changes
// it as `change` says and saves it.
TEST_F(DeviceListFileTest, LoadAndSaveTellWhatTheyReadAndWrote) {
    Add("pbx1");
    Add("pbx2");
    FileVersion written;
    // The last argument receives the version of the file just written; ChangedOnDisk compares the
    // file against such a version.
    ASSERT_TRUE(SaveToFile(*registry, path, nullptr, &written));
    EXPECT_FALSE(ChangedOnDisk(path, written));
    registry->Unload();
    const LoadResult loaded = LoadFromFile(*registry, path);
    ASSERT_TRUE(loaded);
    // Loading yields the same digest the save reported, so either version can be kept for later
    // checks.
    EXPECT_EQ(loaded.version.digest, written.digest);

    // The second registry shares the fixture's events, protocol and settings but holds its own
    // device list.
    auto saveByAnother = [this](const char* added) {
        DeviceRegistry other(events, protocol, settings);
        ASSERT_TRUE(LoadFromFile(other, path));
        if (added != nullptr) {
            other.AddBoard(Device(added));
        }
        ASSERT_TRUE(SaveToFile(other, path));
    };
    saveByAnother(nullptr); // the very same devices: nothing worth a question
    EXPECT_FALSE(ChangedOnDisk(path, loaded.version));
    saveByAnother("pbx3");
    // A version taken from the load and one taken from the save both see the other registry's
    // added device.
    EXPECT_TRUE(ChangedOnDisk(path, loaded.version));
    EXPECT_TRUE(ChangedOnDisk(path, written));

    // Failures leave no version behind, and a failed save keeps the one it was given.
    EXPECT_FALSE(LoadFromFile(*registry, dir / "missing.zlk").version.exists);
    // The folder does not exist, so the save fails; `written` must keep its earlier contents.
    EXPECT_FALSE(SaveToFile(*registry, dir / "no-such-folder/office.zlk", nullptr, &written));
    EXPECT_TRUE(written.exists);
    EXPECT_EQ(written.digest, loaded.version.digest);
}

TEST_F(DeviceListFileTest, FailedSaveLeavesTheOldFile) {
    WriteFile(path, "{\nname=first\n}\n");
    Add("second");
    // The save aims at a missing folder, and the file already at `path` must still read exactly as
    // it was written.
    EXPECT_FALSE(SaveToFile(*registry, dir / "no-such-folder/office.zlk"));
    EXPECT_EQ(ReadFile(path), "{\nname=first\n}\n");
}

} // namespace
} // namespace zlk::test
