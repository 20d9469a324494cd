// zlkctl's device operations run as a program against simulated devices: results, exit
// statuses, --json, and what each device received.

#include "ZlkctlFixture.h"

#include <algorithm>
#include <filesystem>

namespace zlk::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Two simulated devices: pbx plain, gw with true as AddDevice's second argument, which the status
// test expects to answer over HTTPS.
class ZlkctlOperations : public ZlkctlFixture {
protected:
    void SetUp() override {
        pbx = AddDevice("pbx");
        gw = AddDevice("gw", true);
        // Must follow both AddDevice calls so the workspace lists both devices.
        WriteWorkspace();
    }
    // Simulator indices of the devices, used with sim and Requests.
    std::size_t pbx = 0;
    std::size_t gw = 0;
};

TEST_F(ZlkctlOperations, StatusShowsEveryCheckedDevice) {
    // The second argument is the exit status the run must end with; the JSON is flattened to
    // dotted keys.
    FlatJson json = RunJson({"status"}, 0);
    EXPECT_EQ(json["command"], "status");
    // "devices.#" is the number of entries in the devices array.
    EXPECT_EQ(json["devices.#"], "2");
    EXPECT_EQ(json["devices.0.name"], "pbx");
    // The address is host and port, with no scheme.
    EXPECT_EQ(json["devices.0.address"], "127.0.0.1:" + std::to_string(sim.Port(pbx)));
    EXPECT_EQ(json["devices.0.state"], "Available");
    EXPECT_EQ(json["devices.0.softwareVersion"], "5.3.12b - build 7");
    EXPECT_EQ(json["devices.1.name"], "gw");
    EXPECT_EQ(json["devices.1.state"], "Available"); // over HTTPS
    EXPECT_EQ(json["ok"], "true");

    RunResult table = Run({"-w", workspace, "status"});
    EXPECT_EQ(table.status, 0);
    // rfind at position 0 checks the table begins with its NAME header.
    EXPECT_EQ(table.out.rfind("NAME", 0), 0U) << table.out;
    EXPECT_NE(table.out.find("pbx"), std::string::npos);
    EXPECT_NE(table.out.find("Available"), std::string::npos);

    // One device down is enough to turn the run's status to 1 and ok to false, though the other is
    // still listed as Available.
    sim.SetBehaviour(gw, {.down = true});
    json = RunJson({"status"}, 1);
    EXPECT_EQ(json["devices.0.state"], "Available");
    EXPECT_EQ(json["devices.1.state"], "Unavailable");
    EXPECT_EQ(json["ok"], "false");
}

TEST_F(ZlkctlOperations, UpdateSendsEachFileToEachDevice) {
    // Two different contents give two different digests, so comparing them in order proves each
    // file went once, first file first.
    const std::string first = File("site.cfg", LegibleConfig("2.1.7"));
    const std::string second = File("extra.cfg", LegibleConfig("2.1.8") + "X=1\r\n");
    FlatJson json = RunJson({"update", first, second}, 0);
    EXPECT_EQ(json["command"], "update");
    ASSERT_EQ(json["devices.#"], "2");
    for (const char* i : {"0", "1"}) {
        EXPECT_EQ(json[std::string("devices.") + i + ".result"], "ok");
    }
    for (std::size_t device : {pbx, gw}) {
        auto requests = Requests(device);
        // Two uploads per device, one for each file on the command line.
        ASSERT_EQ(requests.size(), 2U) << device;
        Strings digests;
        for (const auto& request : requests) {
            EXPECT_EQ(request.path, "/hiddenputconf.cgi");
            EXPECT_EQ(request.Field("cgiaction"), "do_upload");
            EXPECT_EQ(request.Field("username"), "admin");
            EXPECT_EQ(request.Field("passwd"), "admin");
            EXPECT_TRUE(request.multipartValid);
            ASSERT_NE(request.File("upload_file"), nullptr);
            digests.push_back(request.File("upload_file")->sha256);
        }
        // The order of the expected digests is the order of the files in the command.
        EXPECT_EQ(digests, (Strings{Sha256Hex(ReadFile(first)), Sha256Hex(ReadFile(second))}));
    }
}

TEST_F(ZlkctlOperations, FirmwareUpgradeFlashesTheImage) {
    // 5.4.0 is above the simulated 5.3.12, so no downgrade check stops the upgrade.
    const std::string image = File("fw.img", FirmwareImage(PackVersion(5, 4, 0)));
    FlatJson json = RunJson({"--device", "pbx", "firmware", image}, 0);
    ASSERT_EQ(json["devices.#"], "1");
    EXPECT_EQ(json["devices.0.result"], "ok");
    // Services are stopped before the image is sent, as two separate requests.
    EXPECT_EQ(Actions(pbx), (Strings{"/hiddenputconf.cgi do_stop_services",
                                     "/hiddenputconf.cgi do_firmware_update"}));
    auto requests = Requests(pbx);
    // back() is the firmware update request, the one that carries the image.
    ASSERT_NE(requests.back().File("upload_file"), nullptr);
    EXPECT_EQ(requests.back().File("upload_file")->sha256, Sha256Hex(ReadFile(image)));
    // The simulator bumps its version after a flash: 5.3.12b becomes 5.3.13b.
    EXPECT_EQ(sim.SoftwareVersion(pbx), "5.3.13b");
    // --device pbx keeps gw out of the run entirely.
    EXPECT_TRUE(Requests(gw).empty());
}

TEST_F(ZlkctlOperations, FirmwareDowngradeIsRefusedUnlessAllowed) {
    // 5.2.0 is below the devices' 5.3.12, so the run is refused as bad input (status 2).
    const std::string image = File("old.img", FirmwareImage(PackVersion(5, 2, 0)));
    RunResult refused = Run({"-w", workspace, "firmware", image});
    EXPECT_EQ(refused.status, 2);
    // The error starts with the program's prefix, and the next check finds both versions on the
    // same line.
    EXPECT_EQ(refused.err.rfind("zlkctl: At least one device with a higher firmware version", 0),
              0U)
        << refused.err;
    EXPECT_NE(refused.err.find("5.3.12, image 5.2.0"), std::string::npos) << refused.err;
    // The whole refusal is one line of stderr, even with two devices above the image's version.
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1);
    // The check happens before anything is sent, so neither device got a request.
    EXPECT_TRUE(Requests(pbx).empty());
    EXPECT_TRUE(Requests(gw).empty());

    // --allow-downgrade is accepted after the image operand.
    FlatJson json = RunJson({"firmware", image, "--allow-downgrade"}, 0);
    EXPECT_EQ(json["devices.0.result"], "ok");
    EXPECT_EQ(json["devices.1.result"], "ok");
    EXPECT_EQ(Actions(pbx).back(), "/hiddenputconf.cgi do_firmware_update");
    EXPECT_EQ(Actions(gw).back(), "/hiddenputconf.cgi do_firmware_update");
}

TEST_F(ZlkctlOperations, FirmwareWithBackupTakesTheBackupFirst) {
    const std::string image = File("fw.img", FirmwareImage(PackVersion(5, 4, 0)));
    // A relative backup folder, with the default folder blocked, leaves no usable place for
    // backups, so --backup is refused with status 2 before any device is contacted.
    WriteSettings("[Settings]\nBackupFolder=relative/folder/\n");
    BlockDefaultBackupFolder();
    RunResult refused = Run({"-w", workspace, "firmware", image, "--backup"});
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_NE(refused.err.find("Backup files folder is not properly configured"),
              std::string::npos);
    EXPECT_TRUE(Requests(pbx).empty());

    SetBackupFolder();
    FlatJson json = RunJson({"--device", "pbx", "firmware", image, "--backup"}, 0);
    EXPECT_EQ(json["devices.0.result"], "ok");
    // The backup download comes first, then the same two steps as a plain upgrade.
    EXPECT_EQ(Actions(pbx), (Strings{"/downloadbackup.cgi do_backup_download",
                                     "/hiddenputconf.cgi do_stop_services",
                                     "/hiddenputconf.cgi do_firmware_update"}));
    Strings saved;
    // The pbx folder must hold exactly the one backup, byte for byte the simulator's payload.
    for (const auto& entry : fs::directory_iterator(fs::path(backups) / "pbx")) {
        saved.push_back(ReadFile(entry.path()));
    }
    EXPECT_EQ(saved, Strings{sim.Config(pbx).backupPayload});
}

TEST_F(ZlkctlOperations, BackupWritesEachDevicesConfigurationInItsFolder) {
    SetBackupFolder();
    FlatJson json = RunJson({"backup"}, 0);
    ASSERT_EQ(json["devices.#"], "2");
    for (std::size_t device : {pbx, gw}) {
        const std::string key = "devices." + std::to_string(device);
        const std::string name = sim.Config(device).name;
        EXPECT_EQ(json[key + ".result"], "ok");
        // For a backup, the info field carries the path of the saved file.
        const fs::path file = json[key + ".info"];
        EXPECT_EQ(file.parent_path(), fs::path(backups) / name) << file;
        EXPECT_TRUE(file.filename().string().starts_with("config_")) << file;
        EXPECT_EQ(ReadFile(file), sim.Config(device).backupPayload) << file;
        EXPECT_EQ(Actions(device), Strings{"/downloadbackup.cgi do_backup_download"});
        // A single file in each device's folder: one backup per run, in a folder named after the
        // device.
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(backups) / name),
                                fs::directory_iterator()),
                  1);
    }
}

TEST_F(ZlkctlOperations, RemovingADeviceDeletesItsBackupsOnlyWhenAsked) {
    SetBackupFolder();
    // The backup creates both device folders, so both removals have something they could delete.
    ASSERT_EQ(Run({"-w", workspace, "backup"}).status, 0);
    ASSERT_EQ(Run({"-w", workspace, "devices", "remove", "pbx", "--delete-backups"}).status, 0);
    ASSERT_EQ(Run({"-w", workspace, "devices", "remove", "gw"}).status, 0);
    // Only the removal given --delete-backups deleted its folder; gw's backups stay.
    EXPECT_FALSE(fs::exists(fs::path(backups) / "pbx"));
    EXPECT_TRUE(fs::exists(fs::path(backups) / "gw"));
    EXPECT_EQ(RunJson({"devices", "list"}, 0)["devices.#"], "0");
    // With no device left, status is an error with status 1 and a single-line message.
    RunResult none = Run({"-w", workspace, "status"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "zlkctl: no device selected\n");
}

// Commands that send one file to the named device: the right CGI object, fields and file part,
// the file byte-exact, and nothing sent to the other device.
TEST_F(ZlkctlOperations, SingleFileUploadsReachTheirCgiObject) {
    struct Case {
        std::string name;
        std::string content;
        Strings command; // the file's path follows the first word
        std::string path;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string filePart;
    };
    const std::vector<Case> cases{
        {"backup.bin",
         BinaryConfig(),
         {"restore"},
         "/backuprestoreconf.cgi",
         {{"HiddenOfOperations", "op_upload_restore"}, {"cgiaction", "Save"}},
         "upload_config"},
        {"de.lng",
         std::string(3000, 'L'),
         {"language"},
         "/languageupload.cgi",
         {{"cgiaction", "Save"}},
         "uploadLangPack"},
        {"welcome.tar.gz",
         std::string("\x1f\x8b\x08", 3) + "voice",
         {"scenario", "--attendant", "201"},
         "/uploadfile.cgi",
         {{"file_owner", "201"}, {"file_type", "2"}, {"cgiaction", "Save"}},
         "uploadFile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.front());
        // Records are cleared for each case so the request counts below cover only this command.
        sim.ClearRecords();
        const std::string file = File(c.name, c.content);
        Strings args{"--device", "gw", c.command.front(), file};
        // Appends the words after the first one, so options that follow the file keep their place.
        args.insert(args.end(), c.command.begin() + 1, c.command.end());
        FlatJson json = RunJson(args, 0);
        EXPECT_EQ(json["devices.0.result"], "ok");
        auto requests = Requests(gw);
        ASSERT_EQ(requests.size(), 1U);
        EXPECT_EQ(requests[0].path, c.path);
        for (const auto& [field, value] : c.fields) {
            EXPECT_EQ(requests[0].Field(field), value) << field;
        }
        // ASSERT first, since the digest check dereferences the file part.
        ASSERT_NE(requests[0].File(c.filePart), nullptr);
        EXPECT_EQ(requests[0].File(c.filePart)->sha256, Sha256Hex(ReadFile(file)));
        // Every case targets gw, so pbx must have received nothing.
        EXPECT_TRUE(Requests(pbx).empty());
    }
}

TEST_F(ZlkctlOperations, RebootAsksEveryDeviceToRestart) {
    RunResult result = Run({"-w", workspace, "reboot"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out.rfind("DEVICE", 0), 0U) << result.out;
    // Device names are padded to a column, so the row text includes the spaces.
    EXPECT_NE(result.out.find("pbx     ok"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("gw      ok"), std::string::npos) << result.out;
    // One reboot request per device and nothing else.
    EXPECT_EQ(Actions(pbx), Strings{"/hiddenputconf.cgi do_reboot"});
    EXPECT_EQ(Actions(gw), Strings{"/hiddenputconf.cgi do_reboot"});
}

TEST_F(ZlkctlOperations, CompanyDetailsAndLogos) {
    const std::string logo = File("logo.gif", "GIF89a-logo");
    const std::string running = File("run.GIF", "GIF89a-running");
    // The length is given because the text contains NUL bytes, where a plain C string would stop.
    const std::string icon = File("app.ico", std::string("\0\0\1\0icon", 8));
    FlatJson json = RunJson({"--device", "pbx", "company", "--logo", logo, "--running-logo",
                             running, "--icon", icon, "--copyright", "(c) Example Ltd",
                             "--logo-link", "Example", "--website", "https://example.com/"},
                            0);
    EXPECT_EQ(json["devices.0.result"], "ok");
    auto requests = Requests(pbx);
    ASSERT_EQ(requests.size(), 1U);
    const auto& request = requests[0];
    EXPECT_EQ(request.path, "/loadlogo.cgi");
    EXPECT_EQ(request.Field("companyName"), "(c) Example Ltd");
    EXPECT_EQ(request.Field("companyShortName"), "Example");
    EXPECT_EQ(request.Field("companyUrl"), "https://example.com/");
    EXPECT_EQ(request.Field("cgiaction"), "Save");
    const std::pair<const char*, std::string> files[] = {
        {"uploadNewLogo", logo}, {"uploadNewRunningLogo", running}, {"uploadNewIcon", icon}};
    for (const auto& [field, path] : files) {
        ASSERT_NE(request.File(field), nullptr) << field;
        EXPECT_EQ(request.File(field)->sha256, Sha256Hex(ReadFile(path))) << field;
    }
}

// A device that takes the whole file and then answers an error status without confirming (as
// it does when it restarts to apply it) is done, and the result says what it answered.
TEST_F(ZlkctlOperations, AnUploadTheDeviceDidNotConfirmIsDoneWithItsStatus) {
    const std::string config = File("backup.bin", BinaryConfig());
    // Both error statuses must be taken as "sent" once the body has arrived.
    for (int status : {500, 502}) {
        SCOPED_TRACE(status);
        // The first poll's answer is decided at once and sent late, so the status can change
        // for the upload before zlkctl can send it.
        sim.SetBehaviour(gw, {.replyDelay = std::chrono::milliseconds(500)});
        sim.ClearRecords();
        // Started rather than run, so the behaviour can change while the upload is in progress.
        auto child = env.Start({"-w", workspace, "--json", "--device", "gw", "restore", config});
        // Waits until the device has recorded the request before switching its answer status.
        ASSERT_TRUE(sim.WaitForRecords(gw, 1, std::chrono::seconds(10)));
        sim.SetBehaviour(gw, {.httpStatus = status});
        ASSERT_EQ(child->Wait(std::chrono::seconds(30)), 0) << child->Out() << child->Err();
        FlatJson json = FlattenJson(child->Out());
        EXPECT_EQ(json["devices.0.result"], "ok");
        // The info text quotes the status the device answered.
        EXPECT_EQ(json["devices.0.info"], "sent; the device answered HTTP " +
                                              std::to_string(status) + " without confirming");
        auto requests = Requests(gw);
        ASSERT_EQ(requests.size(), 1U);
        // bodyComplete shows the whole file reached the device before the error answer.
        EXPECT_TRUE(requests[0].bodyComplete);
        // Resets gw so the next iteration starts from normal behaviour.
        sim.SetBehaviour(gw, {});
    }
}

TEST_F(ZlkctlOperations, ADeviceThatFailsTheOperationFailsTheRun) {
    sim.SetBehaviour(gw, {.htmlAnswer = true}); // answers, but not in the protocol
    const std::string config = File("backup.bin", BinaryConfig());
    // The run fails (status 1) as soon as one device fails, even though the other succeeded.
    FlatJson json = RunJson({"restore", config}, 1);
    EXPECT_EQ(json["devices.0.result"], "ok");
    EXPECT_EQ(json["devices.1.result"], "failed");
    EXPECT_EQ(json["ok"], "false");
}

} // namespace
} // namespace zlk::test
