// Exchanges with simulated devices: a server and a multipart parser we did not write.

#include "ExchangeFixture.h"
#include "devsim/DeviceSimulator.h"
#include "support/TempDir.h"
#include "webproto/StatusText.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

namespace zlk {
namespace {

using devsim::DeviceConfig;
using devsim::DeviceSimulator;
using devsim::RequestRecord;
using test::ReadFile;
using test::Recorder;
using test::TempDir;
using test::WriteFile;
using testing::ElementsAre;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Hex-encodes the SHA-256 of bytes with two lowercase digits per byte, so the 32-byte digest gives
// 64 characters. It is compared with the hash the simulator records for each received file.
std::string Sha256(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    char two[3];
    for (const unsigned char byte : digest) {
        // sizeof two is 3: two hex digits plus the terminating zero that snprintf writes.
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

// Fills a string with patterned bytes that depend only on size and seed; i/7 adds one every seven
// bytes. For example, seed 3 gives bytes 3, 134 and 9 at positions 0, 1 and 2.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + seed + i / 7) % 256);
    }
    return bytes;
}

// One row per board action: whether a file is sent, the CGI path, the form fields expected after
// username and passwd, the file's field name ("" when no file goes), and the expected result flag
// and info text.
struct ActionCase {
    DeviceAction action;
    bool withFile;
    const char* path;
    Fields fieldsAfterCredentials;
    const char* fileField; // "" when no file goes
    bool result;
    const char* info;
};

// The result flag is false for the restore, language and scenario uploads, and their info text is
// still compared; the backup download expects an empty info text.
const std::vector<ActionCase> kActions = {
    {DeviceAction::GetInfo,
     false,
     "/hiddenputconf.cgi",
     {{"cgiaction", "do_getinfo"}},
     "",
     true,
     "Software version: 5.3.12b - build 7"},
    {DeviceAction::Upload,
     true,
     "/hiddenputconf.cgi",
     {{"cgiaction", "do_upload"}},
     "upload_file",
     true,
     "Configuration updated"},
    {DeviceAction::StopServices,
     false,
     "/hiddenputconf.cgi",
     {{"cgiaction", "do_stop_services"}},
     "",
     true,
     "Services stopped"},
    {DeviceAction::FirmwareUpdate,
     true,
     "/hiddenputconf.cgi",
     {{"cgiaction", "do_firmware_update"}},
     "upload_file",
     true,
     "Firmware updated"},
    {DeviceAction::Reboot,
     false,
     "/hiddenputconf.cgi",
     {{"cgiaction", "do_reboot"}},
     "",
     true,
     "Rebooting"},
    {DeviceAction::UploadRestore,
     true,
     "/backuprestoreconf.cgi",
     {{"HiddenOfOperations", "op_upload_restore"}, {"cgiaction", "Save"}},
     "upload_config",
     false,
     "Restoring configuration"},
    {DeviceAction::BackupDownload,
     false,
     "/downloadbackup.cgi",
     {{"cgiaction", "do_backup_download"}},
     "",
     true,
     ""},
    {DeviceAction::UploadLanguage,
     true,
     "/languageupload.cgi",
     {{"cgiaction", "Save"}},
     "uploadLangPack",
     false,
     "Language pack installed"},
    {DeviceAction::UploadScenario,
     true,
     "/uploadfile.cgi",
     {{"file_owner", "Reception"}, {"file_type", "2"}, {"cgiaction", "Save"}},
     "uploadFile",
     false,
     "Custom scenario installed"},
};

// Checks what every request must look like on the device's side.
void ExpectWellFormed(const RequestRecord& record) {
    EXPECT_EQ(record.method, "POST");
    EXPECT_EQ(record.version, "HTTP/1.1");
    std::vector<std::string> names;
    for (const auto& [name, value] : record.headers) {
        names.push_back(name);
    }
    // Header names are sorted before comparing, so their order on the wire is not checked, but the
    // set must be exactly these four.
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAre("Content-Length", "Content-Type", "Host", "User-Agent"));
    EXPECT_EQ(record.Header("User-Agent"), "ZLK Agent");
    EXPECT_TRUE(record.bodyComplete);
    EXPECT_TRUE(record.multipartValid);
    // Content-Length must equal the number of body bytes the simulator counted.
    EXPECT_EQ(record.Header("Content-Length"), std::to_string(record.bodySize));
}

// The parameter runs every test over HTTPS when true and over plain HTTP when false. Each test
// gets its own temporary folder, simulator, options, stop signal and recorder.
class DevsimTest : public testing::TestWithParam<bool> {
protected:
    DevsimTest() {
        options_.requestTimeoutSeconds = 5;
        // The backup folder ends with a slash because tests build device folders by appending a
        // name, as in backupFolder + "Office".
        options_.backupFolder = (dir_.Path() / "Backup").string() + "/";
        std::filesystem::create_directory(options_.backupFolder);
    }
    // Adds a device on the test's scheme with the same credentials LocalDevice sends and a 10 ms
    // reboot duration. It returns the index used with Port, Records and SetBehaviour.
    std::size_t AddDevice() {
        DeviceConfig config;
        config.secure = GetParam();
        config.username = "admin";
        config.password = "s3cret";
        config.rebootDuration = std::chrono::milliseconds(10);
        return simulator_.AddDevice(config);
    }
    // LocalDevice puts the simulator port into port or sport according to the scheme.
    DeviceTarget Target(std::size_t device) const {
        return test::LocalDevice(simulator_.Port(device), GetParam());
    }

    TempDir dir_;
    DeviceSimulator simulator_;
    ExchangeOptions options_;
    StopSignal stop_;
    Recorder recorder_;
};

// Sends each action in the table to a fresh device, so each device's records must hold exactly
// that one request.
TEST_P(DevsimTest, EveryActionOfTheRequestTable) {
    const std::string path = dir_ / "upload.bin";
    // At 300000 bytes, the upload must arrive complete through the multipart body, which is
    // checked by size and hash.
    const std::string content = Pattern(300000, 3);
    WriteFile(path, content);
    for (const ActionCase& c : kActions) {
        SCOPED_TRACE(static_cast<int>(c.action));
        const std::size_t device = AddDevice();
        const ExchangeResult result =
            DoBoardAction(test::Session(), Target(device), c.action, c.withFile ? path : "",
                          "Reception", options_, stop_, recorder_.hooks);
        EXPECT_EQ(result.result, c.result);
        EXPECT_EQ(result.info, c.info);
        EXPECT_EQ(result.fileSent, c.withFile);

        const std::vector<RequestRecord> records = simulator_.Records(device);
        ASSERT_EQ(records.size(), 1U);
        const RequestRecord& record = records[0];
        ExpectWellFormed(record);
        EXPECT_EQ(record.path, c.path);
        // The credentials always come first, followed by the action's own fields in table order.
        Fields expected = {{"username", "admin"}, {"passwd", "s3cret"}};
        expected.insert(expected.end(), c.fieldsAfterCredentials.begin(),
                        c.fieldsAfterCredentials.end());
        EXPECT_EQ(record.fields, expected);
        if (c.withFile) {
            ASSERT_EQ(record.files.size(), 1U);
            EXPECT_EQ(record.files[0].fieldName, c.fileField);
            // The multipart file name must equal the full local path given, not just its base
            // name.
            EXPECT_EQ(record.files[0].fileName, path);
            EXPECT_EQ(record.files[0].contentType, "application/octet-stream");
            EXPECT_EQ(record.files[0].size, content.size());
            EXPECT_EQ(record.files[0].sha256, Sha256(content));
        } else {
            EXPECT_TRUE(record.files.empty());
        }
    }
}

// Queries status from a device in each of the two simulator formats and parses the returned text.
TEST_P(DevsimTest, StatusTextOfBothFormats) {
    for (const auto format :
         {devsim::StatusFormat::SoftwareVersion, devsim::StatusFormat::DollarSeparated}) {
        DeviceConfig config;
        config.secure = GetParam();
        config.password = "s3cret";
        config.statusFormat = format;
        config.softwareVersion = "10.2.0";
        const std::size_t device = simulator_.AddDevice(config);
        const ExchangeResult result =
            DoBoardAction(test::Session(), Target(device), DeviceAction::GetInfo, {}, {}, options_,
                          stop_, recorder_.hooks);
        ASSERT_TRUE(result.result);
        EXPECT_EQ(result.info, simulator_.StatusText(device));
        const StatusRecord status = ParseStatusText(result.info);
        // 10.2.0 packs as major << 16 plus minor * 256: 655360 + 512 = 655872.
        EXPECT_EQ(status.firmwareVersion, (10U << 16U) + 2U * 256U);
        // The dollar-separated format leaves a single space as the version suffix, while the other
        // leaves none.
        EXPECT_EQ(status.versionSuffix, format == devsim::StatusFormat::SoftwareVersion ? "" : " ");
        if (format == devsim::StatusFormat::DollarSeparated) {
            EXPECT_EQ(status.productName, "PBX-100");
            EXPECT_EQ(status.hostName, "pbx1");
        }
    }
    EXPECT_TRUE(recorder_.reports.empty()); // the status query never reports
}

// Backs up a device whose payload is 250000 patterned bytes ending in a zero, a CR and an LF. It
// expects exactly one file in the "Office" folder under the backup folder, equal to the payload
// byte for byte.
TEST_P(DevsimTest, BackupFileIsThePayload) {
    // The explicit length of 3 keeps the zero byte, which the char-pointer constructor alone would
    // stop at.
    const std::string payload = Pattern(250000, 9) + std::string("\0\r\n", 3);
    DeviceConfig config;
    config.secure = GetParam();
    config.password = "s3cret";
    config.backupPayload = payload;
    const std::size_t device = simulator_.AddDevice(config);
    DeviceTarget target = Target(device);
    // The target name selects the folder under backupFolder in which the backup file is looked
    // for.
    target.name = "Office";
    const ExchangeResult result =
        DoBoardAction(test::Session(), target, DeviceAction::BackupDownload, {}, {}, options_,
                      stop_, recorder_.hooks);
    ASSERT_TRUE(result.result);
    const std::string folder = options_.backupFolder + "Office";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(Sha256(ReadFile(files[0])), Sha256(payload));
    EXPECT_EQ(std::filesystem::file_size(files[0]), payload.size());
    ASSERT_FALSE(recorder_.progressDone.empty());
    // The last progress callback must report the full payload size as done.
    EXPECT_EQ(recorder_.progressDone.back(), payload.size());
}

// Uploads three files and the company details in one request. The fields arrive as URL, short
// name, name and then cgiaction, the reverse of the order in which they are passed, and the files
// arrive as logo, running logo and icon.
TEST_P(DevsimTest, CompanyDetailsWithEveryFile) {
    const std::string logo = dir_ / "logo.gif";
    const std::string running = dir_ / "running.gif";
    const std::string icon = dir_ / "icon.ico";
    WriteFile(logo, Pattern(5000, 1));
    WriteFile(running, Pattern(70000, 2));
    WriteFile(icon, Pattern(1000, 3));
    const std::size_t device = AddDevice();
    const ExchangeResult result =
        DoLogoUploadAction(test::Session(), Target(device),
                           {logo, running, icon, "Acme Ltd", "Acme", "https://acme.example"},
                           options_, stop_, recorder_.hooks);
    EXPECT_FALSE(result.result);
    EXPECT_EQ(result.info, "Company details saved");
    const std::vector<RequestRecord> records = simulator_.Records(device);
    ASSERT_EQ(records.size(), 1U);
    const RequestRecord& record = records[0];
    ExpectWellFormed(record);
    EXPECT_EQ(record.path, "/loadlogo.cgi");
    EXPECT_EQ(record.fields, (Fields{{"username", "admin"},
                                     {"passwd", "s3cret"},
                                     {"companyUrl", "https://acme.example"},
                                     {"companyShortName", "Acme"},
                                     {"companyName", "Acme Ltd"},
                                     {"cgiaction", "Save"}}));
    ASSERT_EQ(record.files.size(), 3U);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"uploadNewLogo", logo}, {"uploadNewRunningLogo", running}, {"uploadNewIcon", icon}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(record.files[i].fieldName, expected[i].first);
        EXPECT_EQ(record.files[i].fileName, expected[i].second);
        EXPECT_EQ(record.files[i].sha256, Sha256(ReadFile(expected[i].second)));
    }
}

// With a wrong password, the exchange still ends with result true and the info text "Not
// supported".
TEST_P(DevsimTest, WrongPasswordMeetsTheLoginPage) {
    const std::size_t device = AddDevice();
    DeviceTarget target = Target(device);
    target.password = "wrong";
    const ExchangeResult result = DoBoardAction(test::Session(), target, DeviceAction::Reboot, {},
                                                {}, options_, stop_, recorder_.hooks);
    EXPECT_TRUE(result.result);
    EXPECT_EQ(result.info, "Not supported");
}

// A 502 status after the restore upload still counts as file sent, and the last report is the
// restoring message at level 0.
TEST_P(DevsimTest, ErrorStatusAfterARestoreUploadIsTolerated) {
    const std::string path = dir_ / "restore.bin";
    WriteFile(path, Pattern(40000, 4));
    const std::size_t device = AddDevice();
    devsim::DeviceBehaviour behaviour;
    behaviour.httpStatus = 502;
    simulator_.SetBehaviour(device, behaviour);
    const ExchangeResult result =
        DoBoardAction(test::Session(), Target(device), DeviceAction::UploadRestore, path, {},
                      options_, stop_, recorder_.hooks);
    EXPECT_FALSE(result.result);
    EXPECT_TRUE(result.fileSent);
    EXPECT_EQ(recorder_.reports.back().first, "Dev (Restore config): Restoring configuration...");
    EXPECT_EQ(recorder_.reports.back().second, 0);
}

// A stalled device with a one-second request time-out must make the status query fail with one of
// the two time-out messages.
TEST_P(DevsimTest, StalledDeviceTimesOut) {
    const std::size_t device = AddDevice();
    devsim::DeviceBehaviour behaviour;
    behaviour.stalled = true;
    simulator_.SetBehaviour(device, behaviour);
    options_.requestTimeoutSeconds = 1;
    const ExchangeResult result =
        DoBoardAction(test::Session(), Target(device), DeviceAction::GetInfo, {}, {}, options_,
                      stop_, recorder_.hooks);
    EXPECT_FALSE(result.result);
    // Whichever limit a slow handshake lets fire first: no data for the request time-out, or
    // no complete status answer within twice that.
    EXPECT_TRUE(result.info == "The operation timed out: no data for 1 seconds" ||
                result.info == "The operation timed out: no complete answer within 2 seconds")
        << result.info;
}

// Runs each test once over HTTP and once over HTTPS, and the name generator gives the instances
// the suffixes Http and Https.
INSTANTIATE_TEST_SUITE_P(Schemes, DevsimTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "Https" : "Http";
                         });

} // namespace
} // namespace zlk
