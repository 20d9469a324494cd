/*
 * Checks the device simulator by driving it with curl: what it records for each request and what
 * it answers. ConsoleBody builds multipart bodies byte for byte, and the tests compare the records
 * (fields, file parts, digests, completeness) with them. The second fixture switches behaviours at
 * run time (down, rebooting, stalled, slow, faulty answers, HTTPS with generated certificates) and
 * checks what a client sees. Records and behaviours are read and set through the same
 * DeviceSimulator the zlkctl tests use.
 */
#include "devsim/DeviceSimulator.h"

#include "devsim/DeviceAnswers.h"
#include "support/CurlRunner.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zlk::devsim {
namespace {

using namespace std::chrono_literals;
using test::CurlResult;
using test::RunCurl;

// Hashes with OpenSSL's EVP_Digest, not the simulator's own SHA-256, and hex-encodes in lower
// case.
std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // For SHA-256 EVP_Digest sets length to 32, giving 64 hex characters.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* const kHex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: a byte 0xA5 becomes "a" then "5".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

// The multipart body the console sends: fields, then at most one file part, then the closing
// delimiter, framed exactly as its HTTP layer frames them.
std::string ConsoleBody(const std::string& boundary,
                        const std::vector<std::pair<std::string, std::string>>& fields,
                        const std::string& fileField = {}, const std::string& fileName = {},
                        const std::string& content = {}) {
    // Each part is "--boundary", CR LF, its headers, an empty line, the value and CR LF.
    std::string body;
    for (const auto& [name, value] : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"\r\n\r\n" + value + "\r\n";
    }
    // An empty fileField leaves out the file part.
    if (!fileField.empty()) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + fileField +
                "\"; filename=\"" + fileName +
                "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
    }
    // The closing delimiter adds two dashes after the boundary.
    return body + "--" + boundary + "--\r\n";
}

class DeviceSimulatorTest : public ::testing::Test {
protected:
    // object has no leading slash; the recorded path shows it with one.
    std::string Url(std::size_t device, const std::string& object) const {
        return sim.BaseUrl(device) + object;
    }

    // A POST of form fields (and files as field=@path) made by curl's own multipart writer.
    CurlResult Post(std::size_t device, const std::string& object,
                    const std::vector<std::pair<std::string, std::string>>& fields,
                    const std::vector<std::string>& extra = {}) const {
        // -k accepts any certificate, so the same helper reaches HTTPS devices.
        std::vector<std::string> args = {"-k"};
        for (const auto& [name, value] : fields) {
            // --form-string sends the value literally, with no @ or < file handling.
            args.insert(args.end(), {"--form-string", name + "=" + value});
        }
        // extra goes before the URL; callers pass -F file parts and output options here.
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(Url(device, object));
        return RunCurl(args);
    }

    CurlResult Command(std::size_t device, const std::string& action,
                       const std::vector<std::string>& extra = {}) const {
        // Every command carries the admin/admin login fields before cgiaction.
        return Post(device, "hiddenputconf.cgi",
                    {{"username", "admin"}, {"passwd", "admin"}, {"cgiaction", action}}, extra);
    }

    DeviceSimulator sim;
    test::TempDir dir;
};

TEST_F(DeviceSimulatorTest, ConsoleFramedUploadArrivesWithFieldsAndDigest) {
    const std::size_t device = sim.AddDevice();
    std::string content;
    // An odd multiplier makes every byte value appear in each run of 256 bytes.
    for (int i = 0; i < 70000; ++i) {
        content += static_cast<char>((i * 7919) & 0xFF); // binary, CR LF and dashes included
    }
    // A line that looks like a delimiter but is not the boundary: the file must still come out
    // whole.
    content += "\r\n--not-the-boundary\r\n";
    const std::string boundary = "---------------------------0029A3F1BEEF";
    const std::string body = ConsoleBody(
        boundary, {{"username", "admin"}, {"passwd", "admin"}, {"cgiaction", "do_upload"}},
        "upload_file", "C:\\configs\\office.cfg", content);
    test::WriteFile(dir / "body", body);

    // --data-binary sends the body file unchanged with the given Content-Type; the empty "Expect:"
    // header stops curl from asking for 100-continue.
    const CurlResult result =
        RunCurl({"--data-binary", "@" + (dir / "body"), "-H",
                 "Content-Type: multipart/form-data; boundary=" + boundary, "-H", "Expect:", "-A",
                 "ZLK Agent", Url(device, "hiddenputconf.cgi")});

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "centralized_management;Configuration updated;");
    const auto records = sim.Records(device);
    ASSERT_EQ(records.size(), 1U);
    const RequestRecord& r = records[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/hiddenputconf.cgi");
    EXPECT_EQ(r.Header("User-Agent"), "ZLK Agent");
    // Content-Length is the exact body size.
    EXPECT_EQ(r.Header("content-length"), std::to_string(body.size()));
    const std::vector<std::pair<std::string, std::string>> expectedFields = {
        {"username", "admin"}, {"passwd", "admin"}, {"cgiaction", "do_upload"}};
    EXPECT_EQ(r.fields, expectedFields);
    ASSERT_EQ(r.files.size(), 1U);
    EXPECT_EQ(r.files[0].fieldName, "upload_file");
    EXPECT_EQ(r.files[0].fileName, "C:\\configs\\office.cfg");
    EXPECT_EQ(r.files[0].contentType, "application/octet-stream");
    EXPECT_EQ(r.files[0].size, content.size());
    EXPECT_EQ(r.files[0].sha256, Sha256Hex(content));
    EXPECT_EQ(r.bodySize, body.size());
    EXPECT_EQ(r.bodySha256, Sha256Hex(body));
    // The record keeps the whole body, not only its digest.
    EXPECT_EQ(r.body, body);
    EXPECT_TRUE(r.bodyComplete);
    EXPECT_TRUE(r.multipartValid);
    EXPECT_EQ(r.answerStatus, 200);
}

TEST_F(DeviceSimulatorTest, EmptyValuesAndEmptyFilesAreRecorded) {
    const std::size_t device = sim.AddDevice();
    const std::string boundary = "---------------------------41A7000000FF";
    const std::string body = ConsoleBody(
        boundary,
        {{"username", "admin"}, {"passwd", "admin"}, {"companyUrl", ""}, {"cgiaction", "Save"}},
        "uploadNewIcon", "/tmp/empty.ico", "");
    test::WriteFile(dir / "body", body);

    // An empty field value and a zero-byte file part must both be recorded.
    RunCurl({"--data-binary", "@" + (dir / "body"), "-H",
             "Content-Type: multipart/form-data; boundary=" + boundary,
             Url(device, "loadlogo.cgi")});

    const auto records = sim.Records(device);
    ASSERT_EQ(records.size(), 1U);
    const std::vector<std::pair<std::string, std::string>> expectedFields = {
        {"username", "admin"}, {"passwd", "admin"}, {"companyUrl", ""}, {"cgiaction", "Save"}};
    EXPECT_EQ(records[0].fields, expectedFields);
    ASSERT_EQ(records[0].files.size(), 1U);
    EXPECT_EQ(records[0].files[0].fileName, "/tmp/empty.ico");
    EXPECT_EQ(records[0].files[0].size, 0U);
    // A zero-byte file still gets a digest: the one of the empty string.
    EXPECT_EQ(records[0].files[0].sha256, Sha256Hex(""));
    EXPECT_TRUE(records[0].multipartValid);
}

TEST_F(DeviceSimulatorTest, BodyWithoutClosingDelimiterIsNotValidMultipart) {
    const std::size_t device = sim.AddDevice();
    const std::string boundary = "---------------------------00010002000A";
    std::string body = ConsoleBody(boundary, {{"username", "admin"}, {"passwd", "admin"}});
    // The six bytes are the two dashes before the boundary, the two after it and CR LF.
    body.resize(body.size() - (boundary.size() + 6)); // drop "--<boundary>--\r\n"
    test::WriteFile(dir / "body", body);

    RunCurl({"--data-binary", "@" + (dir / "body"), "-H",
             "Content-Type: multipart/form-data; boundary=" + boundary,
             Url(device, "hiddenputconf.cgi")});

    const auto records = sim.Records(device);
    ASSERT_EQ(records.size(), 1U);
    // The body still matches its Content-Length, so it is complete but not valid multipart.
    EXPECT_TRUE(records[0].bodyComplete);
    EXPECT_FALSE(records[0].multipartValid);
}

TEST_F(DeviceSimulatorTest, AnswerFormsAreExact) {
    // The second device answers getinfo in the dollar-separated form with its own version, detail
    // and host name.
    DeviceConfig dollars;
    dollars.statusFormat = StatusFormat::DollarSeparated;
    dollars.softwareVersion = "4.1.8";
    dollars.versionDetail = "R2";
    dollars.hostName = "gw1";
    // The length is given because the payload holds a NUL byte.
    dollars.backupPayload = std::string("\x00\x01\r\n\xff tail", 9);
    const std::size_t plain = sim.AddDevice();
    const std::size_t dollar = sim.AddDevice(dollars);
    test::WriteFile(dir / "file.bin", "payload");
    // "@path" makes curl's -F send the file's contents as a file part.
    const std::string file = "@" + (dir / "file.bin");
    const std::vector<std::pair<std::string, std::string>> login = {{"username", "admin"},
                                                                    {"passwd", "admin"}};
    // Prepends the login fields to the given ones.
    auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
        auto fields = login;
        fields.insert(fields.end(), more.begin(), more.end());
        return fields;
    };
    struct Case {
        std::size_t device;
        std::string object;
        std::vector<std::pair<std::string, std::string>> fields;
        std::vector<std::string> extra;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {plain,
         "hiddenputconf.cgi",
         with({{"cgiaction", "do_getinfo"}}),
         {},
         "centralized_management;Software version: 5.3.12b - build 7;"},
        {dollar,
         "hiddenputconf.cgi",
         with({{"cgiaction", "do_getinfo"}}),
         {},
         "centralized_management;4.1.8 - R2$$PBX-100$$<uptime>$$gw1;"},
        {plain,
         "hiddenputconf.cgi",
         with({{"cgiaction", "do_stop_services"}}),
         {},
         "centralized_management;Services stopped;"},
        {plain,
         "hiddenputconf.cgi",
         with({{"cgiaction", "do_upload"}}),
         {},
         "centralized_management;No file received;"},
        {plain,
         "backuprestoreconf.cgi",
         with({{"HiddenOfOperations", "op_upload_restore"}, {"cgiaction", "Save"}}),
         {"-F", "upload_config=" + file},
         "centralized_management_begin\n\nChecking file\n\nRestoring configuration\n\n"
         "centralized_management_end\n\n"},
        {plain,
         "languageupload.cgi",
         with({{"cgiaction", "Save"}}),
         {"-F", "uploadLangPack=" + file},
         "centralized_management_begin\n\nChecking language pack\n\nLanguage pack installed\n\n"
         "centralized_management_end\n\n"},
        {plain,
         "uploadfile.cgi",
         with({{"file_owner", "Reception"}, {"file_type", "2"}, {"cgiaction", "Save"}}),
         {"-F", "uploadFile=" + file},
         "centralized_management_begin\n\nChecking archive\n\nCustom scenario installed\n\n"
         "centralized_management_end\n\n"},
        {plain,
         "loadlogo.cgi",
         with({{"companyUrl", "u"},
               {"companyShortName", "s"},
               {"companyName", "n"},
               {"cgiaction", "Save"}}),
         {},
         "centralized_management_begin\n\nCompany details saved\n\ncentralized_management_end\n\n"},
        {dollar,
         "downloadbackup.cgi",
         with({{"cgiaction", "do_backup_download"}}),
         {},
         "centralized_management_begin" + dollars.backupPayload},
    };
    for (const Case& c : cases) {
        // The trace shows the object and the last field's value, which is the cgiaction in each
        // case.
        SCOPED_TRACE(c.object + " " + c.fields.back().second);
        const CurlResult result = Post(c.device, c.object, c.fields, c.extra);
        EXPECT_EQ(result.exitCode, 0);
        // The uptime is live: a slow run may see a second or two.
        static const std::regex uptime("0 days 00:00:0[0-9]");
        EXPECT_EQ(std::regex_replace(result.output, uptime, "<uptime>"), c.expected);
    }
}

TEST(DeviceAnswersTest, UptimeAndNextVersion) {
    EXPECT_EQ(FormatUptime(std::chrono::seconds(0)), "0 days 00:00:00");
    // 93784 s is 86400 (1 day) plus 7200 (2 h) plus 180 (3 min) plus 4 s.
    EXPECT_EQ(FormatUptime(std::chrono::seconds(93784)), "1 days 02:03:04");
    // From these cases: the last number goes up by one and a suffix stays, while "7" and "5.3.b"
    // get ".1" added.
    const std::vector<std::pair<std::string, std::string>> versions = {
        {"5.3.12b", "5.3.13b"},
        {"4.1.8", "4.1.9"},
        {"10.2.99 beta", "10.2.100 beta"},
        {"7", "7.1"},
        {"5.3.b", "5.3.b.1"}};
    for (const auto& [before, after] : versions) {
        EXPECT_EQ(NextVersion(before), after) << before;
    }
}

TEST_F(DeviceSimulatorTest, WrongCredentialsGetTheLoginPage) {
    const std::size_t device = sim.AddDevice();
    const CurlResult result =
        Post(device, "hiddenputconf.cgi",
             {{"username", "admin"}, {"passwd", "wrong"}, {"cgiaction", "do_getinfo"}},
             {"-w", "|%{http_code}"});
    EXPECT_EQ(result.output.rfind("<!DOCTYPE html>", 0), 0U);
    EXPECT_NE(result.output.find("Login"), std::string::npos);
    // The login page comes with status 200, not an error status.
    EXPECT_EQ(result.output.substr(result.output.size() - 4), "|200");
}

} // namespace
} // namespace zlk::devsim

namespace zlk::devsim {
namespace {

using namespace std::chrono_literals;
using test::CurlResult;
using test::RunCurl;

// Unlike the first fixture, requests carry no -k and time out after 5 s.
class DeviceBehaviourTest : public ::testing::Test {
protected:
    CurlResult Command(std::size_t device, const std::string& action,
                       std::vector<std::string> extra = {}) const {
        // extra comes after the default --max-time, so a caller's own --max-time takes its place,
        // curl using the last one given.
        std::vector<std::string> args = {"--max-time", "5"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--form-string", "username=admin", "--form-string", "passwd=admin",
                                 "--form-string", "cgiaction=" + action,
                                 sim.BaseUrl(device) + "hiddenputconf.cgi"});
        return RunCurl(args);
    }

    CurlResult Restore(std::size_t device) const {
        test::WriteFile(dir / "restore.bin", "binary configuration");
        return RunCurl({"--max-time", "5", "--form-string", "username=admin", "--form-string",
                        "passwd=admin", "--form-string", "HiddenOfOperations=op_upload_restore",
                        "--form-string", "cgiaction=Save", "-F",
                        "upload_config=@" + (dir / "restore.bin"),
                        sim.BaseUrl(device) + "backuprestoreconf.cgi"});
    }

    // Retries `probe` (every 20 ms, for up to 5 s) until it gives `expected`.
    template <typename Probe> static bool Eventually(Probe probe, int expected) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (probe() != expected) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    static double SecondsSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    DeviceSimulator sim;
    test::TempDir dir;
};

// curl exit statuses the cases expect.
constexpr int kCurlCouldNotConnect = 7;
constexpr int kCurlPartialFile = 18;
constexpr int kCurlTimedOut = 28;

TEST_F(DeviceBehaviourTest, DownRefusesConnectionsUntilSwitchedBack) {
    const std::size_t device = sim.AddDevice();
    const std::uint16_t port = sim.Port(device);
    // Down refuses connections, so curl cannot connect.
    sim.SetBehaviour(device, {.down = true});
    EXPECT_EQ(Command(device, "do_getinfo").exitCode, kCurlCouldNotConnect);
    // The port stays reserved while the device is down.
    const int other = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // The bind must fail: the simulator still holds the port while down.
    EXPECT_NE(bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(other);

    sim.SetBehaviour(device, {});
    // Back on the same port it had before.
    EXPECT_EQ(sim.Port(device), port);
    EXPECT_EQ(Command(device, "do_getinfo").exitCode, 0);
    // Only the request made after recovery is recorded.
    EXPECT_EQ(sim.Records(device).size(), 1U);
}

TEST_F(DeviceBehaviourTest, RebootRefusesConnectionsForItsDuration) {
    DeviceConfig config;
    config.rebootDuration = 600ms;
    const std::size_t device = sim.AddDevice(config);
    const auto start = std::chrono::steady_clock::now();
    // The answer arrives before the device goes away.
    EXPECT_EQ(Command(device, "do_reboot").output, "centralized_management;Rebooting;");
    // The reboot begins once the answer is out; then the device is back after its duration.
    EXPECT_TRUE(
        Eventually([&] { return Command(device, "do_getinfo").exitCode; }, kCurlCouldNotConnect));
    EXPECT_TRUE(Eventually([&] { return Command(device, "do_getinfo").exitCode; }, 0));
    // The whole sequence cannot be shorter than the 600 ms reboot.
    EXPECT_GE(SecondsSince(start), 0.6);
}

TEST_F(DeviceBehaviourTest, FirmwareUpdateChangesTheReportedVersion) {
    const std::size_t device = sim.AddDevice();
    test::WriteFile(dir / "fw.img", std::string(2048, 'F'));
    EXPECT_EQ(
        Command(device, "do_firmware_update", {"-F", "upload_file=@" + (dir / "fw.img")}).output,
        "centralized_management;Firmware updated;");
    // 5.3.12b becomes 5.3.13b, which getinfo then reports.
    EXPECT_EQ(sim.SoftwareVersion(device), "5.3.13b");
    EXPECT_EQ(Command(device, "do_getinfo").output,
              "centralized_management;Software version: 5.3.13b - build 7;");
}

TEST_F(DeviceBehaviourTest, ContentFaults) {
    const std::size_t device = sim.AddDevice();
    // Each behaviour is made when its case runs: GCC 12 misreads the destruction of a table
    // of them (a false -Wmaybe-uninitialized on the optional answer body).
    struct Case {
        // A captureless lambda converts to this function pointer.
        DeviceBehaviour (*behaviour)();
        int exitCode;
        std::string expected;
    };
    const std::string begin = "centralized_management_begin\n\nChecking file\n\n";
    // An error status or an HTML answer gives an HTML page whose last three characters are the
    // status; MissingEnd stops after the given number of lines with no end marker; ConnectionDrop
    // makes curl fail with a partial transfer; answerBody replaces the answer text.
    const Case cases[] = {
        {[] { return DeviceBehaviour{.httpStatus = 502}; }, 0, "502"},
        {[] { return DeviceBehaviour{.htmlAnswer = true}; }, 0, "200"},
        {[] { return DeviceBehaviour{.streamCut = StreamCut::MissingEnd, .streamCutAfter = 1}; }, 0,
         begin + "|200"},
        {[] {
             return DeviceBehaviour{.streamCut = StreamCut::ConnectionDrop, .streamCutAfter = 1};
         },
         kCurlPartialFile, begin},
        {[] { return DeviceBehaviour{.streamCut = StreamCut::MissingEnd, .streamCutAfter = 0}; }, 0,
         "centralized_management_begin\n\n|200"},
        {[] { return DeviceBehaviour{.answerBody = "centralized_management;;"}; }, 0,
         "centralized_management;;|200"},
        {[] { return DeviceBehaviour{.httpStatus = 500, .answerBody = ""}; }, 0, "|500"},
    };
    for (const Case& c : cases) {
        // Built here, once per case, from the case's function.
        const DeviceBehaviour behaviour = c.behaviour();
        sim.SetBehaviour(device, behaviour);
        test::WriteFile(dir / "restore.bin", "x");
        const CurlResult result =
            RunCurl({"--max-time", "5", "-w", "|%{http_code}", "--form-string", "username=admin",
                     "--form-string", "passwd=admin", "--form-string",
                     "HiddenOfOperations=op_upload_restore", "--form-string", "cgiaction=Save",
                     "-F", "upload_config=@" + (dir / "restore.bin"),
                     sim.BaseUrl(device) + "backuprestoreconf.cgi"});
        EXPECT_EQ(result.exitCode, c.exitCode) << c.expected;
        // The checks depend on the kind of fault: a replaced body is compared whole, an HTML page
        // by its start and status, a dropped connection by its prefix, a cut answer whole.
        if (behaviour.answerBody) {
            EXPECT_EQ(result.output, c.expected);
        } else if (behaviour.httpStatus != 0 || behaviour.htmlAnswer) {
            EXPECT_EQ(result.output.rfind("<!DOCTYPE html>", 0), 0U);
            EXPECT_EQ(result.output.substr(result.output.size() - 3), c.expected);
        } else if (c.exitCode == kCurlPartialFile) {
            EXPECT_EQ(result.output.substr(0, c.expected.size()), c.expected);
        } else {
            EXPECT_EQ(result.output, c.expected);
        }
    }
}

// A reply delay and a byte rate each slow the backup download.
TEST_F(DeviceBehaviourTest, DelayAndRateSlowTheAnswer) {
    DeviceConfig config;
    config.backupPayload = std::string(1000, 'b');
    const std::size_t device = sim.AddDevice(config);
    const std::string expected = "centralized_management_begin" + config.backupPayload;
    auto backup = [&] {
        return RunCurl({"--max-time", "5", "--form-string", "username=admin", "--form-string",
                        "passwd=admin", "--form-string", "cgiaction=do_backup_download",
                        sim.BaseUrl(device) + "downloadbackup.cgi"});
    };

    sim.SetBehaviour(device, {.replyDelay = 300ms});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(backup().output, expected);
    EXPECT_GE(SecondsSince(start), 0.3);

    // The answer is the 28-byte marker plus 1000 payload bytes; at 2000 bytes/s that takes about
    // 0.51 s, so 0.4 s leaves a margin.
    sim.SetBehaviour(device, {.bytesPerSecond = 2000}); // 1028 bytes: about half a second
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(backup().output, expected);
    EXPECT_GE(SecondsSince(start), 0.4);
}

TEST_F(DeviceBehaviourTest, StalledDeviceNeverAnswersAndLetsGoOfAbandonedRequests) {
    const std::size_t device = sim.AddDevice();
    sim.SetBehaviour(device, {.stalled = true});
    // The later --max-time 0.5 replaces the fixture's 5 s, so curl times out.
    EXPECT_EQ(Command(device, "do_getinfo", {"--max-time", "0.5"}).exitCode, kCurlTimedOut);
    // The client gave up: its connection is closed and its request recorded unanswered,
    // while the device stays stalled.
    ASSERT_TRUE(sim.WaitForRecords(device, 1));
    // Status 0 marks the request as never answered.
    EXPECT_EQ(sim.Records(device)[0].answerStatus, 0);
    EXPECT_TRUE(sim.Behaviour(device).stalled);

    sim.SetBehaviour(device, {});
    // Back to normal, the device answers again.
    EXPECT_EQ(Command(device, "do_getinfo").exitCode, 0);
}

TEST_F(DeviceBehaviourTest, UploadCutByTheClientIsRecordedAsIncomplete) {
    const std::size_t device = sim.AddDevice();
    // A raw socket, so the client can promise 100000 bytes and send far fewer.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(sim.Port(device));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string head =
        "POST /hiddenputconf.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: multipart/form-data; boundary=b\r\n"
        "Content-Length: 100000\r\n\r\n"
        "--b\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\nadmin";
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    std::this_thread::sleep_for(50ms);
    close(fd);

    // The record appears once the simulator has seen the connection close.
    ASSERT_TRUE(sim.WaitForRecords(device, 1));
    const RequestRecord r = sim.Records(device)[0];
    EXPECT_FALSE(r.bodyComplete);
    EXPECT_FALSE(r.multipartValid);
    EXPECT_EQ(r.answerStatus, 0);
    // The body starts at the first boundary line, right after the headers' empty line.
    EXPECT_EQ(r.bodySize, head.size() - head.find("--b"));
}

TEST_F(DeviceBehaviourTest, HttpsDevicesServeTheGeneratedCertificate) {
    DeviceConfig config;
    config.secure = true;
    const std::size_t device = sim.AddDevice(config);
    const std::size_t plain = sim.AddDevice();
    EXPECT_EQ(sim.BaseUrl(device).rfind("https://127.0.0.1:", 0), 0U);
    // The simulator's default certificate serves as the CA file that curl trusts.
    test::WriteFile(dir / "ca.pem", sim.DefaultIdentity().certificatePem);

    EXPECT_EQ(Command(device, "do_getinfo", {"--cacert", dir / "ca.pem"}).output,
              "centralized_management;Software version: 5.3.12b - build 7;");
    // Without trusting it, the self-signed certificate is refused (curl: 60).
    EXPECT_EQ(RunCurl({"--max-time", "5", sim.BaseUrl(device) + "hiddenputconf.cgi"}).exitCode, 60);
    // HTTPS on one device leaves the other on plain HTTP.
    EXPECT_EQ(Command(plain, "do_getinfo").exitCode, 0);
}

TEST_F(DeviceBehaviourTest, DevicesWithTheirOwnCertificates) {
    const TlsIdentity ca = GenerateSelfSignedIdentity({.commonName = "Test CA"});
    test::WriteFile(dir / "ca.pem", ca.certificatePem);
    CertificateOptions expired;
    // Valid from 30 days ago until yesterday, so already expired.
    expired.validFromDays = -30;
    expired.validToDays = -1;
    CertificateOptions otherName;
    otherName.commonName = "pbx.example";
    otherName.dnsNames = {"pbx.example"};
    otherName.ipAddresses = {};
    struct Case {
        CertificateOptions options;
        int strictExitCode; // curl trusting the CA; 60: certificate refused
    };
    // Default options give a certificate curl accepts once it trusts the CA.
    const std::vector<Case> cases = {{{}, 0}, {expired, 60}, {otherName, 60}};
    for (const Case& c : cases) {
        DeviceConfig config;
        config.secure = true;
        config.tls = GenerateIssuedIdentity(c.options, ca);
        const std::size_t device = sim.AddDevice(config);
        SCOPED_TRACE(device);
        EXPECT_EQ(Command(device, "do_getinfo", {"--cacert", dir / "ca.pem"}).exitCode,
                  c.strictExitCode);
        // With -k the same devices answer regardless of the certificate's problems.
        EXPECT_EQ(Command(device, "do_getinfo", {"-k"}).exitCode, 0);
    }
}

} // namespace
} // namespace zlk::devsim
