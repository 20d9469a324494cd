// zlkctl commands on the device list, the settings and local files, the mail test against a
// real SMTP server, and the demo.

#include "ZlkctlFixture.h"
#include "support/RealSmtpServer.h"

namespace zlk::test {
namespace {

using Strings = std::vector<std::string>;

// Uses the fixture as it is, with no members of its own.
class ZlkctlLocal : public ZlkctlFixture {};

// The help text must contain each command's usage form, and the version line must start with
// "zlkctl ".
TEST_F(ZlkctlLocal, HelpAndVersion) {
    RunResult help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"devices add NAME", "status", "firmware FILE", "watch",
                                "settings set KEY VALUE", "mail test", "demo"}) {
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    }
    RunResult version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("zlkctl ")) << version.out;
}

TEST_F(ZlkctlLocal, DeviceListAddEditRemove) {
    devsim::DeviceConfig config;
    config.name = "office";
    config.password = "s3cret pass";
    const std::size_t office = sim.AddDevice(config);
    // The device listens on a port chosen by the simulator, so that port is passed to the add
    // below.
    const std::string port = std::to_string(sim.Port(office));

    // A new workspace file; the password comes from stdin, never from the command line.
    RunResult added = Run({"-w", workspace, "devices", "add", "office", "--address", "127.0.0.1",
                           "--port", port, "--http", "--group", "HQ", "--descr", "Front desk",
                           "--send-mail", "--checked", "--password-stdin"},
                          "s3cret pass\n");
    ASSERT_EQ(added.status, 0) << added.err;
    // A plain add prints exactly "added NAME" and a newline.
    EXPECT_EQ(added.out, "added office\n");
    RunResult second =
        Run({"-w", workspace, "--json", "devices", "add", "spare", "--address", "localhost"});
    ASSERT_EQ(second.status, 0) << second.err;
    FlatJson done = FlattenJson(second.out);
    EXPECT_EQ(done["device"], "spare");
    EXPECT_EQ(done["ok"], "true");

    // RunJson adds -w and --json and fails the test if the output has an "error" key.
    FlatJson list = RunJson({"devices", "list"}, 0);
    // "devices.#" is the count of array elements that FlattenJson records.
    ASSERT_EQ(list["devices.#"], "2");
    EXPECT_EQ(list["devices.0.name"], "office");
    EXPECT_EQ(list["devices.0.group"], "HQ");
    EXPECT_EQ(list["devices.0.address"], "127.0.0.1");
    EXPECT_EQ(list["devices.0.port"], port);
    EXPECT_EQ(list["devices.0.secure"], "false");
    EXPECT_EQ(list["devices.0.checked"], "true");
    EXPECT_EQ(list["devices.0.sendMail"], "true");
    EXPECT_EQ(list["devices.0.description"], "Front desk");
    EXPECT_EQ(list["devices.1.name"], "spare");
    EXPECT_EQ(list["devices.1.port"], "80");
    EXPECT_EQ(list["devices.1.sport"], "443");
    EXPECT_EQ(list["devices.1.checked"], "false");
    // The password given on stdin must not appear as plain text anywhere in the workspace file.
    EXPECT_EQ(ReadFile(workspace).find("s3cret"), std::string::npos) << "stored in clear";

    // The password read from stdin is the one the device accepts.
    FlatJson status = RunJson({"status"}, 0);
    // Only "office" was added with --checked, and status reports one device, so the unchecked
    // "spare" is left out.
    ASSERT_EQ(status["devices.#"], "1");
    EXPECT_EQ(status["devices.0.state"], "Available");
    ASSERT_FALSE(sim.Records(office).empty());
    // The first request the device received carries the stdin line without its newline as its
    // passwd field.
    EXPECT_EQ(sim.Records(office)[0].Field("passwd"), "s3cret pass");

    // Renames and changes three fields. The port check below confirms that fields the edit does
    // not name stay as they were.
    RunResult edited = Run({"-w", workspace, "devices", "edit", "office", "--rename", "lobby",
                            "--unchecked", "--no-send-mail", "--descr", "Lobby"});
    ASSERT_EQ(edited.status, 0) << edited.err;
    EXPECT_EQ(edited.out, "changed lobby\n");
    list = RunJson({"devices", "list"}, 0);
    EXPECT_EQ(list["devices.0.name"], "lobby");
    EXPECT_EQ(list["devices.0.checked"], "false");
    EXPECT_EQ(list["devices.0.sendMail"], "false");
    EXPECT_EQ(list["devices.0.description"], "Lobby");
    EXPECT_EQ(list["devices.0.port"], port) << "fields not named are kept";

    // After removing "spare", only the renamed "lobby" remains.
    RunResult removed = Run({"-w", workspace, "devices", "remove", "spare"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed spare\n");
    list = RunJson({"devices", "list"}, 0);
    EXPECT_EQ(list["devices.#"], "1");
    EXPECT_EQ(list["devices.0.name"], "lobby");

    // Without --json the list is a table with a NAME header that shows each address as
    // "address:port".
    RunResult table = Run({"-w", workspace, "devices", "list"});
    EXPECT_EQ(table.status, 0);
    EXPECT_TRUE(table.out.starts_with("NAME")) << table.out;
    EXPECT_NE(table.out.find("127.0.0.1:" + port), std::string::npos) << table.out;
}

TEST_F(ZlkctlLocal, SettingsSetAndShow) {
    // The folder is created before the BackupFolder case sets it.
    std::filesystem::create_directories(backups);
    struct Case {
        std::string key;
        std::string value;
        // The value settings set echoes back, and settings show reports, for each key.
        std::string stored; // as shown afterwards
    };
    // The expected values show how input is normalized: the backup folder gains a trailing slash,
    // a comma-separated recipient list becomes semicolon-separated, "yes" becomes "1", the SMTP
    // password is masked, and a zero UnsuccessfullPolls is shown as 3.
    const Case cases[] = {
        {"PingTimeout", "45", "45"},
        {"RequestTimeout", "90", "90"},
        {"BackupFolder", backups, backups + "/"},
        {"SmtpHost", "127.0.0.1", "127.0.0.1"},
        {"SmtpPort", "2525", "2525"},
        {"Recipients", "a@example.com, b@example.com", "a@example.com;b@example.com"},
        {"CheckAuth", "yes", "1"},
        {"SmtpPass", "hidden", "********"},
        {"UnsuccessfullPolls", "0", "3"},
        {"SecurityType", "2", "2"},
    };
    // Each set answers in JSON with the key and the value as stored.
    for (const Case& c : cases) {
        RunResult set = Run({"--json", "settings", "set", c.key, c.value});
        ASSERT_EQ(set.status, 0) << c.key << ": " << set.err;
        FlatJson json = FlattenJson(set.out);
        EXPECT_EQ(json["key"], c.key);
        EXPECT_EQ(json["value"], c.stored) << c.key;
    }
    EXPECT_TRUE(std::filesystem::exists(env.SettingsFile()));
    RunResult show = Run({"--json", "settings", "show"});
    ASSERT_EQ(show.status, 0) << show.err;
    FlatJson json = FlattenJson(show.out);
    // settings show names the file it read and lists each value under "settings.KEY".
    EXPECT_EQ(json["file"], env.SettingsFile());
    for (const Case& c : cases) {
        EXPECT_EQ(json["settings." + c.key], c.stored) << c.key;
    }
    RunResult table = Run({"settings", "show"});
    EXPECT_EQ(table.status, 0);
    EXPECT_NE(table.out.find("PingTimeout"), std::string::npos);
    // The table form must not reveal the SMTP password either.
    EXPECT_EQ(table.out.find("hidden"), std::string::npos) << "the SMTP password is shown";
}

TEST_F(ZlkctlLocal, ClassifyAndCheckConfig) {
    const std::string legible = File("site.cfg", LegibleConfig("2.1.7"));
    // PackVersion(5, 4, 1) is (5 << 16) + (4 << 8) + 1 = 328705. classify must report it
    // unchanged, with the "-rc1" suffix from the image header appended to the dotted form.
    const std::string image = File("fw.img", FirmwareImage(PackVersion(5, 4, 1)));
    const std::string other = File("notes.txt", "hello");
    RunResult known = Run({"--json", "classify", legible, image});
    EXPECT_EQ(known.status, 0) << known.err;
    FlatJson json = FlattenJson(known.out);
    // Files are reported in argument order, so index 0 is the configuration and index 1 the
    // firmware.
    EXPECT_EQ(json["files.#"], "2");
    EXPECT_EQ(json["files.0.kind"], "configuration");
    EXPECT_EQ(json["files.0.version"], "2.1.7");
    EXPECT_EQ(json["files.1.kind"], "firmware");
    EXPECT_EQ(json["files.1.version"], "5.4.1-rc1");
    EXPECT_EQ(json["files.1.packedVersion"], std::to_string(PackVersion(5, 4, 1)));
    EXPECT_EQ(json["files.1.product"], "JT1000/2000");
    EXPECT_EQ(json["ok"], "true");

    // A single unrecognized file makes the exit status 1, and the table shows "none" as its kind.
    RunResult unknown = Run({"classify", legible, other});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(unknown.out.starts_with("FILE")) << unknown.out;
    EXPECT_NE(unknown.out.find("none"), std::string::npos) << unknown.out;

    const std::string config = File("backup.bin", BinaryConfig());
    // The binary backup from the fixture passes check-config. The legible text configuration is
    // not a binary one and fails with status 1.
    RunResult valid = Run({"check-config", config});
    EXPECT_EQ(valid.status, 0);
    EXPECT_EQ(valid.out, config + ": valid binary configuration file\n");
    RunResult invalid = Run({"--json", "check-config", legible});
    EXPECT_EQ(invalid.status, 1);
    EXPECT_EQ(FlattenJson(invalid.out)["ok"], "false");
}

TEST_F(ZlkctlLocal, MailTestGoesToTheSmtpServer) {
    RealSmtpServer server("plain");
    // Each setting is stored by a separate settings set run. Security and authentication are off
    // to match the plain server.
    for (const Strings& set :
         {Strings{"SmtpHost", "127.0.0.1"}, Strings{"SmtpPort", std::to_string(server.Port())},
          Strings{"Recipients", "admin@example.com"}, Strings{"Sender", "console@example.com"},
          Strings{"SecurityType", "0"}, Strings{"CheckAuth", "0"}}) {
        ASSERT_EQ(Run({"settings", "set", set[0], set[1]}).status, 0) << set[0];
    }
    RunResult sent = Run({"mail", "test"});
    EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
    EXPECT_EQ(sent.out, "Test email sent successfully.\n");
    // Exactly one message must reach the server, with the sender and recipient in its envelope and
    // the fixed test subject and body.
    auto stored = server.Messages();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_NE(stored[0].envelope.find("FROM console@example.com"), std::string::npos);
    EXPECT_NE(stored[0].envelope.find("TO admin@example.com"), std::string::npos);
    EXPECT_NE(stored[0].message.find("Subject: Test email\r\n"), std::string::npos)
        << stored[0].message;
    EXPECT_NE(stored[0].message.find("This is a test email from JT-Tavrel Configuration Console"),
              std::string::npos)
        << stored[0].message;

    // A server that is not there: the failure is reported, not hidden.
    int closedPort = 0;
    {
        // The server is destroyed when this scope ends, so its port is expected to have no
        // listener afterwards.
        RealSmtpServer gone("plain");
        closedPort = gone.Port();
    }
    ASSERT_EQ(Run({"settings", "set", "SmtpPort", std::to_string(closedPort)}).status, 0);
    RunResult failed = Run({"--json", "mail", "test"});
    // A failed send gives status 1, "ok" false and a non-empty "error".
    EXPECT_EQ(failed.status, 1);
    FlatJson json = FlattenJson(failed.out);
    EXPECT_EQ(json["ok"], "false");
    EXPECT_FALSE(json["error"].empty());
}

TEST_F(ZlkctlLocal, DemoRunsDeviceCommandsOnASimulatedFleet) {
    RunResult status = Run({"--json", "demo", "status"});
    EXPECT_EQ(status.status, 0) << status.err;
    // The demo's note goes to stderr, so stdout still parses as JSON with all five simulated
    // devices available.
    EXPECT_NE(status.err.find("demo: 5 simulated devices"), std::string::npos) << status.err;
    FlatJson json = FlattenJson(status.out);
    ASSERT_EQ(json["devices.#"], "5");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(json["devices." + std::to_string(i) + ".state"], "Available") << i;
    }

    // --device limits the demo command to the one device named.
    RunResult backup = Run({"demo", "--device", "lab-pbx", "backup"});
    EXPECT_EQ(backup.status, 0) << backup.out << backup.err;
    EXPECT_NE(backup.out.find("lab-pbx"), std::string::npos);
    EXPECT_NE(backup.out.find("ok"), std::string::npos);

    RunResult refused = Run({"demo", "settings", "show"});
    // A command that does not work on devices is refused with status 2, and the settings file must
    // not be created.
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.err.starts_with("zlkctl: the demo runs a device command")) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(env.SettingsFile()))
        << "the demo must not touch the user's settings";
}

TEST_F(ZlkctlLocal, ControlCharactersFromAWorkspaceAreShownEscaped) {
    // A hand-edited (or hostile) workspace must not send escape sequences to the terminal.
    WriteFile(workspace, "{\r\nname=evil\x1b]0;owned\x07\r\naddress=127.0.0.1\r\nport=1\r\n"
                         "descr=x\r\nsel=1\r\n}\r\n");
    // Both the device list and status print the device name, so both must escape it.
    for (const Strings& command : {Strings{"devices", "list"}, Strings{"status"}}) {
        Strings args{"-w", workspace};
        args.insert(args.end(), command.begin(), command.end());
        const RunResult result = Run(args);
        const std::string what = testing::PrintToString(command);
        // The output shows the control bytes as \x1b and \x07 escapes.
        EXPECT_NE(result.out.find("evil\\x1b]0;owned\\x07"), std::string::npos)
            << what << "\n"
            << result.out << result.err;
        // find_first_of looks for either byte, so neither raw ESC nor raw BEL may appear in the
        // output.
        EXPECT_EQ(result.out.find_first_of("\x1b\x07"), std::string::npos) << what;
    }
}

} // namespace
} // namespace zlk::test
