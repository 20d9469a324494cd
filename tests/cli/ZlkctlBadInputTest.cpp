// Bad usage and bad input: one line on stderr, exit status 2, and the workspace unchanged.

#include "ZlkctlFixture.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace zlk::test {
namespace {

using Strings = std::vector<std::string>;

// Each test starts from a workspace holding one device and a settings file whose backup folder is
// refused, plus input files of several kinds that the tool is expected to reject.
class ZlkctlBadInput : public ZlkctlFixture {
protected:
    void SetUp() override {
        pbx = AddDevice("pbx");
        WriteWorkspace();
        // The raw bytes are kept so every refused run can show that the workspace file was left
        // byte for byte as it was.
        original = ReadFile(workspace);
        // A backup folder that the backup refuses (the default one would be used otherwise).
        WriteSettings("[Settings]\nBackupFolder=relative/folder/\n");
        // Read back after writing so the end of BadFilesAndValues can show that no refused
        // settings set call touched the file.
        settings = ReadFile(env.SettingsFile());
        BlockDefaultBackupFolder();
        legible = File("site.cfg", LegibleConfig("1.2.3"));
        junk = File("junk.cfg", "version=1.2.3 but not really\r\n");
        image = File("fw.img", FirmwareImage(PackVersion(5, 4, 0)));
        archive = File("voice.tar.gz", "gz");
        missing = dir / "missing.file";
        fifo = dir / "pipe.cfg";
        // This is a named pipe with owner read and write; a run that opened it for reading would
        // block until a writer appears, so the update case relies on it being refused by its type.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    // Runs `args` (after -w the workspace) and checks the refusal; `error` is the start of
    // the message after "zlkctl: ".
    void ExpectRefused(const Strings& args, const std::string& error,
                       const std::optional<std::string>& input = std::nullopt) {
        // -w and the workspace go first, so every case runs against the fixture's file.
        Strings full{"-w", workspace};
        full.insert(full.end(), args.begin(), args.end());
        RunResult result = Run(full, input);
        const std::string what = testing::PrintToString(args);
        EXPECT_EQ(result.status, 2) << what << "\n" << result.out << result.err;
        // This is a prefix match, so an expectation may stop early, as with "SmtpHost must not
        // hold line", or leave out a path.
        EXPECT_TRUE(result.err.starts_with("zlkctl: " + error)) << what << "\n" << result.err;
        // Exactly one newline means the refusal is a single line with nothing else on stderr.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << what << result.err;
        EXPECT_TRUE(result.out.empty()) << what << "\n" << result.out;
        // Compared with original, which BadDeviceEntries takes again after an add it means to
        // keep.
        EXPECT_EQ(ReadFile(workspace), original) << what;
    }

    // Index of the fixture's device, later passed to sim.Records to show that no refused command
    // reached it.
    std::size_t pbx = 0;
    std::string original;
    std::string settings;
    std::string legible;
    std::string junk;
    std::string image;
    std::string archive;
    std::string missing;
    std::string fifo;
};

TEST_F(ZlkctlBadInput, UsageErrors) {
    const std::pair<Strings, std::string> cases[] = {
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"devices", "shuffle"}, "unknown command 'devices shuffle'"},
        {{"devices"}, "'devices' needs a sub-command"},
        {{"status", "--bogus"}, "unknown option --bogus for 'status'"},
        {{"--bogus", "status"}, "unknown option --bogus"},
        {{"reboot", "--backup"}, "unknown option --backup for 'reboot'"},
        {{"update"}, "'update' needs more arguments"},
        {{"reboot", "now"}, "unexpected argument 'now' for 'reboot'"},
        {{"status", "--device"}, "option --device needs a value"},
        {{"firmware", image, "--backup", "--backup"}, "option --backup given twice"},
        {{"devices", "list", "--json=yes"}, "option --json takes no value"},
        {{}, "no command given"},
    };
    // The empty case still passes -w and the workspace, so "no command given" is reported even
    // with a workspace at hand.
    for (const auto& [args, error] : cases) {
        ExpectRefused(args, error);
    }
}

TEST_F(ZlkctlBadInput, BadFilesAndValues) {
    const std::pair<Strings, std::string> cases[] = {
        {{"update", legible, missing}, "no such file: " + missing},
        {{"update", junk}, junk + ": not a valid legible configuration file"},
        {{"update", image}, image + ": not a valid legible configuration file"},
        {{"firmware", legible}, legible + ": not a valid firmware update file"},
        {{"firmware", missing}, "no such file: " + missing},
        {{"firmware", dir.Path().string()}, "a folder, not a file: "},
        {{"update", fifo}, "a named pipe (FIFO), not a file: " + fifo},
        {{"restore", legible}, "Please, select a valid binary configuration file!"},
        {{"restore", missing}, "no such file: "},
        {{"language", missing}, "no such file: "},
        {{"classify", legible, missing}, "no such file: " + missing},
        {{"check-config", missing}, "no such file: "},
        {{"company", "--logo", legible, "--copyright", "c", "--logo-link", "l", "--website", "w"},
         "--logo: Please, choose a valid GIF file!"},
        {{"company", "--copyright", std::string(51, 'c'), "--logo-link", "l", "--website", "w"},
         "Copyright Link Text must be at most 50 characters!"},
        {{"company", "--copyright", "c", "--website", "w"}, "Logo Link Text must not be empty!"},
        {{"scenario", legible, "--attendant", "100"},
         "Please, choose a valid Custom Scenario Voice Messages file!"},
        {{"scenario", archive, "--attendant", "12a"}, "Digits only accepted for Attendant name!"},
        {{"scenario", archive, "--attendant", "123456"},
         "Attendant name must be at most 5 digits!"},
        {{"scenario", archive}, "Attendant name must not be empty!"},
        {{"backup"}, "Backup files folder is not properly configured."},
        {{"settings", "set", "Colour", "blue"}, "unknown setting \"Colour\""},
        {{"settings", "set", "PingTimeout", "19"},
         "Device check period should be between 20 and 3600 seconds."},
        {{"settings", "set", "PingTimeout", "often"}, "PingTimeout needs a whole number"},
        {{"settings", "set", "CheckAuth", "maybe"}, "CheckAuth needs 1 or 0"},
        {{"settings", "set", "BackupFolder", "relative/dir"},
         "Specified backup files folder is a relative path."},
        {{"settings", "set", "SmtpPort", "70000"}, "SMTP port should be between 1 and 65535"},
        {{"settings", "set", "SmtpHost", "mail.example\r\nRSET"}, "SmtpHost must not hold line"},
        {{"settings", "set", "Sender", "a@b\nBcc: x@y"}, "Sender must not hold line breaks"},
        {{"settings", "set", "Recipients", "a@b\r\nDATA"}, "Recipients must not hold line"},
        {{"settings", "set", "SmtpPass", "pa\x01ss"}, "SmtpPass must not hold"},
        {{"settings", "set", "SmtpUser", "user\x1b[2J"}, "SmtpUser must not hold"},
        {{"settings", "set", "SmtpHost", std::string(256, 'h')}, "SmtpHost is too long"},
        {{"settings", "set", "SmtpPass", std::string(300, 'p')}, "SmtpPass is too long"},
        {{"settings", "set", "Recipients", std::string(5000, 'r')}, "Recipients is too long"},
    };
    for (const auto& [args, error] : cases) {
        ExpectRefused(args, error);
    }
    // This is checked once after all cases, so any refused settings set that still wrote the file
    // fails here.
    EXPECT_EQ(ReadFile(env.SettingsFile()), settings) << "a refused setting was written";
    EXPECT_TRUE(sim.Records(pbx).empty()) << "a device was contacted";
}

TEST_F(ZlkctlBadInput, NegativeTimeoutsAreCorrectedLikeShortOnes) {
    // "--" keeps -5 from being read as an option; the run succeeds and the value reported back is
    // 30, not -5.
    RunResult set = Run({"--json", "settings", "set", "--", "RequestTimeout", "-5"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(FlattenJson(set.out)["value"], "30");
    // Values already in the file are corrected the same way: RequestTimeout -5 shows as 30 and
    // PingTimeout -1 as 20, the lower end of the 20 to 3600 range named in the PingTimeout error.
    WriteSettings("[Settings]\nRequestTimeout=-5\nPingTimeout=-1\n");
    FlatJson shown = FlattenJson(Run({"--json", "settings", "show"}).out);
    EXPECT_EQ(shown["settings.RequestTimeout"], "30");
    EXPECT_EQ(shown["settings.PingTimeout"], "20");
}

TEST_F(ZlkctlBadInput, BadDeviceEntries) {
    const std::pair<Strings, std::string> cases[] = {
        {{"devices", "add", "pbx", "--address", "127.0.0.1"}, "Device name must be unique!"},
        {{"devices", "add", "new"}, "Host address must not be empty!"},
        {{"devices", "add", "new", "--address", "300.1.1.1"}, "Incorrect host address!"},
        {{"devices", "add", "new", "--address", "bad host!"}, "Incorrect host address!"},
        {{"devices", "add", "new", "--address", "127.0.0.1", "--port", "99999"},
         "Port must be an integer between 1 and 65535!"},
        {{"devices", "add", "new", "--address", "127.0.0.1", "--sport", "0"},
         "Secure port must be an integer between 1 and 65535!"},
        {{"devices", "add", "", "--address", "127.0.0.1"}, "Device name must not be empty!"},
        {{"devices", "add", "new ", "--address", "127.0.0.1"},
         "Device name must not start or end with blanks!"},
        {{"devices", "add", "\tnew", "--address", "127.0.0.1"},
         "Device name must not start or end with blanks!"},
        {{"devices", "edit", "pbx", "--rename", " pbx"},
         "Device name must not start or end with blanks!"},
        {{"devices", "edit", "nobody", "--descr", "x"}, "no device named \"nobody\""},
        {{"devices", "edit", "pbx", "--address", "1.2.3"}, "Incorrect host address!"},
        {{"devices", "remove", "nobody"}, "no device named \"nobody\""},
    };
    for (const auto& [args, error] : cases) {
        ExpectRefused(args, error);
    }
    // A second device makes renaming onto it a duplicate.
    RunResult added = Run({"-w", workspace, "devices", "add", "spare", "--address", "localhost"});
    ASSERT_EQ(added.status, 0) << added.err;
    // The accepted add changed the file, so the baseline that ExpectRefused compares against is
    // taken again.
    original = ReadFile(workspace);
    ExpectRefused({"devices", "edit", "spare", "--rename", "pbx"}, "Device name must be unique!");
}

TEST_F(ZlkctlBadInput, UnreadableWorkspace) {
    // File permission bits do not stop root, so the reads would succeed and the test could not
    // fail as intended.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop root";
    }
    // With no permission bits, both a reading command and an adding one must exit with 2 and name
    // the unreadable workspace.
    std::filesystem::permissions(workspace, std::filesystem::perms::none);
    for (const Strings& command :
         {Strings{"status"}, Strings{"devices", "add", "x", "--address", "127.0.0.1"}}) {
        Strings args{"-w", workspace};
        args.insert(args.end(), command.begin(), command.end());
        RunResult result = Run(args);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_TRUE(result.err.starts_with("zlkctl: cannot read the workspace")) << result.err;
    }
    // Owner read and write are restored so the test can read the file back and compare it with
    // original.
    std::filesystem::permissions(workspace, std::filesystem::perms::owner_read |
                                                std::filesystem::perms::owner_write);
    EXPECT_EQ(ReadFile(workspace), original);
}

TEST_F(ZlkctlBadInput, MissingAndCorruptedWorkspaces) {
    // No workspace at all.
    RunResult none = Run({"status"});
    // Without -w the command still exits with 2 and says that no workspace was given.
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(none.err.starts_with("zlkctl: no workspace given")) << none.err;

    struct Case {
        std::string name;
        std::optional<std::string> bytes; // none: a folder of that name
        std::string error;
    };
    // absent.zlk carries an empty string only so it counts as a file case; it is never written, so
    // its path stays absent.
    const Case cases[] = {
        {"absent.zlk", std::string(), "no such workspace: "},
        {"folder.zlk", std::nullopt, "not a workspace file: "},
        {"binary.zlk", std::string("\x00\x01\x02\xff\xfe{{{", 9), "cannot read the workspace"},
        {"unclosed.zlk", "{\r\nname=pbx\r\naddress=127.0.0.1\r\n", "cannot read the workspace"},
        {"text.zlk", "Meeting notes\nnot a device list\n", "cannot read the workspace"},
    };
    for (const Case& c : cases) {
        const std::string path = dir / c.name;
        if (!c.bytes) {
            std::filesystem::create_directory(path);
        } else if (c.name != "absent.zlk") {
            WriteFile(path, *c.bytes);
        }
        // Contents are captured only for files that exist, since the folder and the absent path
        // have nothing to compare.
        const std::string before = c.bytes && c.name != "absent.zlk" ? ReadFile(path) : "";
        // Each of the four commands, reading or writing, must fail with one line and, where a file
        // exists, leave it unchanged.
        for (const Strings& command :
             {Strings{"status"}, Strings{"devices", "list"}, Strings{"devices", "remove", "pbx"},
              Strings{"devices", "edit", "pbx", "--descr", "x"}}) {
            Strings args{"-w", path};
            args.insert(args.end(), command.begin(), command.end());
            RunResult result = Run(args);
            const std::string what = c.name + " " + testing::PrintToString(command);
            EXPECT_EQ(result.status, 2) << what << "\n" << result.err;
            EXPECT_TRUE(result.err.starts_with("zlkctl: " + c.error)) << what << "\n" << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << what;
            if (c.bytes && c.name != "absent.zlk") {
                EXPECT_EQ(ReadFile(path), before) << what;
            }
        }
        // Adding to a file that cannot be read must not replace it with a new list.
        RunResult add = Run({"-w", path, "devices", "add", "x", "--address", "127.0.0.1"});
        // A missing path is the one case where adding succeeds, starting a new workspace.
        if (c.name == "absent.zlk") {
            EXPECT_EQ(add.status, 0) << "adding creates a new workspace: " << add.err;
        } else {
            // Folders and unreadable files refuse the add with 2, and for written files the bytes
            // must still match what was there before.
            EXPECT_EQ(add.status, 2) << c.name << "\n" << add.err;
            if (c.bytes) {
                EXPECT_EQ(ReadFile(path), before) << c.name;
            }
        }
    }
}

} // namespace
} // namespace zlk::test
