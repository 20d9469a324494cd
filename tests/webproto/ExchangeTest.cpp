/*
 * Tests run DoBoardAction and DoLogoUploadAction against a ScriptedServer on the loopback
 * interface, then check the result, the reports and the request the server recorded. Each test
 * installs a script with Serve; the script reads the request, records it through raw_, and answers
 * with raw response pieces. The fixture's StopSignal and Recorder are passed to every exchange, so
 * reports and progress collect in recorder_ until a test clears them. Serve must come before Run,
 * because Run takes the port from server_, and each Serve replaces the previous server.
 */
#include "ExchangeFixture.h"
#include "ScriptedServer.h"
#include "log/LogManager.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zlk {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::HttpResponse;
using test::ReadFile;
using test::ReadRequest;
using test::Recorder;
using test::ScriptedServer;
using test::TempDir;
using test::WriteFile;
using testing::ElementsAre;

// Deterministic test bytes: byte i is (i * 131 + i / 7) % 256, so i = 0 gives 0, i = 1 gives 131
// and i = 7 gives (917 + 1) % 256 = 150. Zero bytes are included, so any code that treats the
// content as a C string would truncate it.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 7) % 256);
    }
    return bytes;
}

// The first 16 hexadecimal digits of the SHA-256 of `bytes`.
std::string Sha256Start(const std::string& bytes) {
    // Only the first 8 of the digest bytes are formatted, which gives two hex digits each.
    // snprintf with size 3 writes two digits plus a terminator, and each later write overwrites
    // the previous terminator. hex[17] leaves room for the final terminator at index 16, and the
    // returned string takes exactly 16 characters.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    char hex[17];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    return std::string(hex, 16);
}

// Returns everything after "boundary=" in Content-Type, or an empty string when the key is absent.
// No quotes or later parameters are stripped, so this only suits a boundary that ends the header
// value.
std::string BoundaryOf(const test::RecordedRequest& request) {
    const std::string type = request.Header("Content-Type");
    const std::string key = "boundary=";
    const std::size_t at = type.find(key);
    return at == std::string::npos ? std::string() : type.substr(at + key.size());
}

// A server that records the request and answers with `response`, sent in the given pieces
// with a pause between them so that they arrive as separate reads.
ScriptedServer::Script Answer(std::vector<std::string> pieces, ScriptedServer** self) {
    // The script holds a pointer to the fixture's raw_ rather than to the server, because the
    // server does not exist yet when the script is built. It reads *self only while handling a
    // connection, after Serve has assigned raw_. The 20 ms pause after each piece makes the client
    // see the pieces as separate reads.
    return [pieces = std::move(pieces), self](Connection& connection) {
        (*self)->Record(ReadRequest(connection));
        for (const std::string& piece : pieces) {
            connection.Send(piece);
            std::this_thread::sleep_for(20ms);
        }
    };
}

class ExchangeTest : public testing::Test {
protected:
    // Starts a server answering every request with `pieces` (the raw response bytes).
    void Serve(std::vector<std::string> pieces) {
        // raw_ is assigned only after the server is constructed. That is enough because the script
        // reads it only when a connection arrives, and these tests connect only from Run.
        server_ = std::make_unique<ScriptedServer>(Answer(std::move(pieces), &raw_));
        raw_ = server_.get();
    }
    // For tests that need full control of the connection. Tests that must make the client block on
    // sending pass a small receiveBuffer (4096); 0 is the default.
    void Serve(ScriptedServer::Script script, int receiveBuffer = 0) {
        server_ = std::make_unique<ScriptedServer>(std::move(script), receiveBuffer);
        raw_ = server_.get();
    }
    // Every call uses the same Session, StopSignal and recorder hooks, so a stop requested earlier
    // in a test still applies to later calls. server_ must already exist, since its port picks the
    // target.
    ExchangeResult Run(DeviceAction action, const std::string& file = {},
                       const ExchangeOptions& options = test::QuickOptions()) {
        return DoBoardAction(test::Session(), test::LocalDevice(server_->Port()), action, file,
                             "Reception", options, stop_, recorder_.hooks);
    }

    // For scripts that hold the connection until the exchange under test has returned.
    void WaitForRelease() const {
        // Polls every 10 ms, at most 1000 times, so a script returns within about 10 s even if the
        // test never sets released_.
        for (int i = 0; i < 1000 && !released_; ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }

    // Holds the files written for uploads. Because it is declared before server_, it is destroyed
    // after the server.
    TempDir dir_;
    // Atomic because the test thread sets it while a server script reads it on another thread.
    std::atomic<bool> released_{false};
    StopSignal stop_;
    Recorder recorder_;
    // Owns the current server. raw_ is a non-owning copy of the same pointer that the scripts can
    // reach.
    std::unique_ptr<ScriptedServer> server_;
    ScriptedServer* raw_ = nullptr;
};

TEST_F(ExchangeTest, UploadSendsExactlyOurHeadersAndBytes) {
    // The content ends with a line shaped like a multipart delimiter, so a receiver that finds
    // parts by scanning the body would split the file in the wrong place.
    const std::string content = Pattern(100000) + "\r\n--not-a-boundary\r\n";
    const std::string path = dir_ / "site.conf";
    WriteFile(path, content);
    // The text between the "centralized_management;" prefix and the next ';' becomes result.info.
    Serve({HttpResponse(200, "centralized_management;Configuration accepted;")});

    const ExchangeResult result = Run(DeviceAction::Upload, path);

    EXPECT_TRUE(result.result);
    EXPECT_EQ(result.info, "Configuration accepted");
    EXPECT_TRUE(result.fileSent);
    const std::string announced =
        "Uploading file \"" + path + "\" (" + std::to_string(content.size()) + " bytes)";
    // Four reports, all at level 0, in this order: the action's progress text, the upload
    // announcement with the byte count, the completion line, and the device's text.
    EXPECT_THAT(recorder_.Texts(),
                ElementsAre("Dev (Upload config): Starting configuration update... [0]",
                            "Dev (Upload config): " + announced + " [0]",
                            "Dev (Upload config): Upload completed [0]",
                            "Dev (Upload config): Configuration accepted [0]"));
    // The final progress call must report the whole content as both done and total.
    ASSERT_FALSE(recorder_.progressDone.empty());
    EXPECT_EQ(recorder_.progressDone.back(), content.size());
    EXPECT_EQ(recorder_.progressTotal.back(), content.size());

    const test::RecordedRequest request = server_->Last();
    EXPECT_EQ(request.head.substr(0, request.head.find("\r\n")),
              "POST /hiddenputconf.cgi HTTP/1.1");
    // Sorting makes the check independent of header order. Exactly these four names are allowed,
    // so any extra header fails the test.
    std::vector<std::string> names = request.HeaderNames();
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAre("Content-Length", "Content-Type", "Host", "User-Agent"));
    EXPECT_EQ(request.Header("User-Agent"), "ZLK Agent");
    EXPECT_EQ(request.Header("Host"), "127.0.0.1:" + std::to_string(server_->Port()));
    const std::string b = BoundaryOf(request);
    // The boundary is 27 dashes followed by 12 uppercase hex digits. It is captured here so the
    // expected body can be rebuilt from it.
    EXPECT_TRUE(std::regex_match(b, std::regex("-{27}[0-9A-F]{12}"))) << b;
    EXPECT_EQ(request.Header("Content-Type"), "multipart/form-data; boundary=" + b);

    // The exact body: three text fields (credentials from test::Session() and the cgiaction), then
    // the file part with the full path as filename and an octet-stream type, then the closing
    // delimiter with its trailing "--\r\n".
    const std::string expected =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\nadmin\r\n" + "--" +
        b + "\r\nContent-Disposition: form-data; name=\"passwd\"\r\n\r\ns3cret\r\n" + "--" + b +
        "\r\nContent-Disposition: form-data; name=\"cgiaction\"\r\n\r\ndo_upload\r\n" + "--" + b +
        "\r\nContent-Disposition: form-data; name=\"upload_file\"; filename=\"" + path +
        "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + b + "--\r\n";
    EXPECT_TRUE(request.complete);
    // Content-Length must match the body actually received, and complete shows the server saw all
    // of it.
    EXPECT_EQ(request.contentLength, request.body.size());
    EXPECT_TRUE(request.body == expected) << "body differs from the expected bytes";

    // A parser we did not write reads the same parts and the same file.
    const std::string raw = dir_ / "raw.mime";
    // Prepends a MIME header so that a standard MIME parser can read the recorded body as one
    // multipart message.
    WriteFile(raw, "Content-Type: " + request.Header("Content-Type") +
                       "\r\nMIME-Version: 1.0\r\n\r\n" + request.body);
    const std::string script = std::string(ZLK_SOURCE_DIR) + "/tests/webproto/parse_multipart.py";
    // The script prints "defects N" and then, for each part, its name, its filename or "-", its
    // size and the 16-digit SHA-256 prefix. That format is what the expected output below is built
    // from.
    const std::string command = "/usr/bin/python3 " + script + " " + raw;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    // A nonzero exit status from the script fails the test, and its output is printed for
    // diagnosis.
    ASSERT_EQ(::pclose(pipe), 0) << output;
    EXPECT_EQ(output, "defects 0\n"
                      "username - 5 " +
                          Sha256Start("admin") + "\n" + "passwd - 6 " + Sha256Start("s3cret") +
                          "\n" + "cgiaction - 9 " + Sha256Start("do_upload") + "\n" +
                          "upload_file " + path + " " + std::to_string(content.size()) + " " +
                          Sha256Start(content) + "\n");
}

TEST_F(ExchangeTest, LogLinesOfAnUpload) {
    const std::string path = dir_ / "site.conf";
    WriteFile(path, "VERSION=1\n");
    Serve({HttpResponse(200, "centralized_management;Done;")});
    const std::string logPath = dir_ / "zlk.log";
    {
        // The log manager is installed globally only for this one exchange. It is uninstalled
        // before the LogManager leaves scope and is destroyed.
        LogManager log(logPath);
        InstallLogManager(&log);
        Run(DeviceAction::Upload, path);
        InstallLogManager(nullptr);
    }
    std::vector<std::string> lines;
    // The lines are read back from zlk00.log, the file the manager writes for the zlk.log path
    // given.
    std::istringstream text(ReadFile(dir_ / "zlk00.log"));
    for (std::string line; std::getline(text, line);) {
        const std::size_t at = line.find("DoBoardAction. ");
        if (at != std::string::npos) {
            // Keeps each line from "DoBoardAction. " up to its last character other than '\r'.
            // That drops the prefix before it and any trailing carriage return.
            lines.push_back(line.substr(at, line.find_last_not_of('\r') + 1 - at));
        }
    }
    // The expected trace runs entering, sending, uploading with the path and size (10 bytes for
    // "VERSION=1\n"), completion, the status code, and exiting with the return value and info.
    EXPECT_THAT(lines,
                ElementsAre("DoBoardAction. Entering: devid:7. action:2.",
                            "DoBoardAction. Sending request: devid:7.",
                            "DoBoardAction. Uploading file: devid:7. file:" + path + ", size:10.",
                            "DoBoardAction. Upload completed: devid:7.",
                            "DoBoardAction. QueryInfoStatusCode: devid:7. code:200.",
                            "DoBoardAction. Exiting: devid:7. retval:1 (info:Done)."));
}

TEST_F(ExchangeTest, TwoExchangesUseDifferentBoundaries) {
    // One server handles both exchanges, and Last() returns the most recent request each time.
    Serve({HttpResponse(200, "centralized_management;ok;")});
    ASSERT_TRUE(Run(DeviceAction::Reboot).result);
    const std::string first = BoundaryOf(server_->Last());
    ASSERT_TRUE(Run(DeviceAction::Reboot).result);
    // Each exchange must pick its own boundary, and a reboot body must not contain a file part.
    EXPECT_NE(first, BoundaryOf(server_->Last()));
    EXPECT_EQ(server_->Last().body.find("filename"), std::string::npos);
}

// One row of the response table shared by AnswersGiveTheirResults and
// OutcomesTellHowTheExchangeEnded. The second test finds rows by name, so renaming a row breaks
// its final count check.
struct AnswerCase {
    const char* name;
    DeviceAction action;
    bool withFile;
    // These raw pieces are passed to Serve, which sends them 20 ms apart.
    std::vector<std::string> response; // raw pieces, sent apart
    bool result;
    // "@upload" stands for the "Uploading file ... (20000 bytes)" line that the test builds.
    std::string info;
    std::vector<std::string> reports; // after the progress text and the upload lines
};

// Only the head is built here, so a test can announce a Content-Length larger than the body it
// sends.
std::string Head200(std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) +
           "\r\nConnection: close\r\n\r\n";
}

// A response whose body arrives in the given pieces; the first piece goes with the head.
std::vector<std::string> Split(int status, std::vector<std::string> pieces) {
    // Content-Length is the sum of all piece sizes. For example, {"centralized_man",
    // "agement;Rebo", "oting;"} gives 15 + 12 + 6 = 33. The head is glued to the first piece, so
    // pieces must not be empty, and the reason phrase is just "X".
    std::size_t length = 0;
    for (const std::string& piece : pieces) {
        length += piece.size();
    }
    pieces.front() = "HTTP/1.1 " + std::to_string(status) +
                     " X\r\nContent-Length: " + std::to_string(length) +
                     "\r\nConnection: close\r\n\r\n" + pieces.front();
    return pieces;
}

// The bracketed numbers are report levels: 0 accompanies normal texts, 1 accompanies "Not
// supported" and the backup-file error, and 2 accompanies status-code failures. Where info is set,
// it comes from the text between the prefix and the next ';', or from the last message of a
// begin/end stream.
const std::vector<AnswerCase> kAnswerCases = {
    {"reboot",
     DeviceAction::Reboot,
     false,
     {HttpResponse(200, "centralized_management;Rebooting;")},
     true,
     "Rebooting",
     {"Dev (Reboot): Rebooting [0]"}},
    {"prefix split across reads",
     DeviceAction::Reboot,
     false,
     Split(200, {"centralized_man", "agement;Rebo", "oting;"}),
     true,
     "Rebooting",
     {"Dev (Reboot): Rebooting [0]"}},
    {"result decided before the body ends",
     DeviceAction::Reboot,
     false,
     {Head200(1000) + "centralized_management;Rebooting;"},
     true,
     "Rebooting",
     {"Dev (Reboot): Rebooting [0]"}},
    {"prefix and ; only",
     DeviceAction::Reboot,
     false,
     {HttpResponse(200, "centralized_management;;")},
     true,
     "Not supported",
     {"Dev (Reboot): Not supported [1]"}},
    {"empty result",
     DeviceAction::Reboot,
     false,
     {HttpResponse(200, "centralized_management;;x")},
     true,
     "",
     {}},
    {"no closing ;",
     DeviceAction::Reboot,
     false,
     {HttpResponse(200, "centralized_management;Rebooting")},
     true,
     "Not supported",
     {"Dev (Reboot): Not supported [1]"}},
    {"login page",
     DeviceAction::Reboot,
     false,
     {HttpResponse(200, "<html>centralized_management;Rebooting;</html>")},
     true,
     "Not supported",
     {"Dev (Reboot): Not supported [1]"}},
    {"empty 200",
     DeviceAction::Reboot,
     false,
     {HttpResponse(200, "")},
     true,
     "Not supported",
     {"Dev (Reboot): Not supported [1]"}},
    {"redirect is not followed",
     DeviceAction::Reboot,
     false,
     {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n"},
     false,
     "Server returned response with 302 status code.",
     {"Dev (Reboot): Server returned response with 302 status code. [2]"}},
    {"authentication is not answered",
     DeviceAction::Reboot,
     false,
     {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
      "Content-Length: 0\r\n\r\n"},
     false,
     "Server returned response with 401 status code.",
     {"Dev (Reboot): Server returned response with 401 status code. [2]"}},
    {"stop services refused",
     DeviceAction::StopServices,
     false,
     {HttpResponse(503, "busy")},
     false,
     "Server returned response with 503 status code.",
     {"Dev (Stop services): Server returned response with 503 status code. [2]"}},
    {"stop services not in the protocol",
     DeviceAction::StopServices,
     false,
     {HttpResponse(200, "OK")},
     true,
     "Not supported",
     {"Dev (Stop services): Not supported [1]"}},
    {"config upload answered 500",
     DeviceAction::Upload,
     true,
     {HttpResponse(500, "")},
     false,
     "Server returned response with 500 status code.",
     {"Dev (Upload config): Server returned response with 500 status code. [2]"}},
    {"restore stream",
     DeviceAction::UploadRestore,
     true,
     Split(200, {"centralized_management_begin\n\nChecking file\n\nRest",
                 "oring\n\ncentralized_management_end\n\n"}),
     false,
     "Restoring",
     {"Dev (Restore config): Checking file [0]", "Dev (Restore config): Restoring [0]"}},
    {"restore stream without its end",
     DeviceAction::UploadRestore,
     true,
     {HttpResponse(200, "centralized_management_begin\n\nChecking file\n\nRestoring\n\n")},
     true,
     "Not supported",
     {"Dev (Restore config): Checking file [0]", "Dev (Restore config): Restoring [0]",
      "Dev (Restore config): Not supported [1]"}},
    {"restore answered 502 after the upload",
     DeviceAction::UploadRestore,
     true,
     {HttpResponse(502, "")},
     false,
     "@upload",
     {"Dev (Restore config): Restoring configuration... [0]"}},
    {"restore answered 500 after the upload",
     DeviceAction::UploadRestore,
     true,
     {HttpResponse(500, "")},
     false,
     "@upload",
     {"Dev (Restore config): Restoring configuration... [0]"}},
    {"restore answered 500 without a file",
     DeviceAction::UploadRestore,
     false,
     {HttpResponse(500, "")},
     false,
     "",
     {"Dev (Restore config): Restoring configuration... [0]"}},
    {"restore answered 502 without a file",
     DeviceAction::UploadRestore,
     false,
     {HttpResponse(502, "")},
     false,
     "Server returned response with 502 status code.",
     {"Dev (Restore config): Server returned response with 502 status code. [2]"}},
    {"language pack end only",
     DeviceAction::UploadLanguage,
     true,
     {HttpResponse(200, "centralized_management_begin\n\ncentralized_management_end\n\n")},
     false,
     "@upload",
     {}},
    {"scenario answered with html",
     DeviceAction::UploadScenario,
     true,
     {HttpResponse(200, "<html>Error</html>")},
     true,
     "Not supported",
     {"Dev (Upload custom scenario and voice messages): Not supported [1]"}},
};

// Each row gets a fresh server and a cleared recorder, but all rows share one uploaded file of
// 20000 pattern bytes.
TEST_F(ExchangeTest, AnswersGiveTheirResults) {
    const std::string path = dir_ / "upload.bin";
    WriteFile(path, Pattern(20000));
    for (const AnswerCase& c : kAnswerCases) {
        SCOPED_TRACE(c.name);
        Serve(c.response);
        recorder_.Clear();
        const ExchangeResult result = Run(c.action, c.withFile ? path : std::string());
        EXPECT_EQ(result.result, c.result);
        const std::string uploading = "Uploading file \"" + path + "\" (20000 bytes)";
        // Rows marked "@upload" expect info to stay at the upload announcement, which means the
        // answer never replaced it.
        EXPECT_EQ(result.info, c.info == "@upload" ? uploading : c.info);
        std::vector<std::string> reports = recorder_.Texts();
        const std::string caption(ActionCaption(c.action));
        ASSERT_FALSE(reports.empty());
        // The first report is always the action's own progress text at level 0, and the line below
        // removes it before the comparison.
        EXPECT_EQ(reports.front(),
                  "Dev (" + caption + "): " + std::string(ActionProgressText(c.action)) + " [0]");
        reports.erase(reports.begin());
        // An exchange that sends a file adds an announcement and a completion line. These are
        // checked here and removed, so c.reports covers only what follows them.
        if (c.withFile) {
            ASSERT_GE(reports.size(), 2U);
            EXPECT_EQ(reports[0], "Dev (" + caption + "): " + uploading + " [0]");
            EXPECT_EQ(reports[1], "Dev (" + caption + "): Upload completed [0]");
            reports.erase(reports.begin(), reports.begin() + 2);
        }
        EXPECT_EQ(reports, c.reports);
        // Exactly one connection per fresh server, so no answer in the table makes the exchange
        // retry or follow a redirect.
        EXPECT_EQ(server_->Connections(), 1);
    }
}

// An operation the device ended itself returns false by design; the outcome tells it apart
// from a failure, and an upload the device closed without confirming from both.
TEST_F(ExchangeTest, OutcomesTellHowTheExchangeEnded) {
    const std::string path = dir_ / "upload.bin";
    WriteFile(path, Pattern(20000));
    struct Expected {
        ExchangeOutcome outcome;
        long statusCode;
    };
    // Only some table rows are listed here. Rows whose names are missing from this map are skipped
    // below.
    const std::map<std::string, Expected> expected{
        {"restore stream", {ExchangeOutcome::EndedByDevice, 200}},
        {"restore stream without its end", {ExchangeOutcome::NotSupported, 200}},
        {"restore answered 502 after the upload", {ExchangeOutcome::Unconfirmed, 502}},
        {"restore answered 500 after the upload", {ExchangeOutcome::Unconfirmed, 500}},
        {"restore answered 500 without a file", {ExchangeOutcome::Failed, 500}},
        {"restore answered 502 without a file", {ExchangeOutcome::Failed, 502}},
        {"language pack end only", {ExchangeOutcome::EndedByDevice, 200}},
        {"config upload answered 500", {ExchangeOutcome::Failed, 500}},
        {"reboot", {ExchangeOutcome::Done, 200}},
        {"scenario answered with html", {ExchangeOutcome::NotSupported, 200}},
    };
    // Counts the matched rows, so a name here that matches no row fails the last check instead of
    // being silently ignored.
    std::size_t seen = 0;
    for (const AnswerCase& c : kAnswerCases) {
        auto found = expected.find(c.name);
        if (found == expected.end()) {
            continue;
        }
        ++seen;
        SCOPED_TRACE(c.name);
        Serve(c.response);
        const ExchangeResult result = Run(c.action, c.withFile ? path : std::string());
        // statusCode is the HTTP status even when the result is false. For example, a 502 after an
        // upload yields Unconfirmed with code 502.
        EXPECT_EQ(result.outcome, found->second.outcome);
        EXPECT_EQ(result.statusCode, found->second.statusCode);
    }
    EXPECT_EQ(seen, expected.size()); // every name matches a case
}

TEST_F(ExchangeTest, AnswerNotOpeningWithThePrefixIsReadToItsEnd) {
    // Not the protocol only once the whole body is in: a device that stalls or hangs up in the
    // rest of it failed on the way, which the worker must see as a failed request.
    const std::string start = Head200(5000) + "<!DOCTYPE html><html><body>Login";
    struct Case {
        const char* what;
        ScriptedServer::Script script;
        std::string info;
    };
    const Case cases[] = {
        {"stall",
         [start](Connection& connection) {
             ReadRequest(connection);
             connection.Send(start);
             // Holds the connection open without sending more, so the 1 s limit from
             // QuickOptions(1) ends the read.
             connection.WaitForClose(5s);
         },
         "The operation timed out: no data for 1 seconds"},
        {"hang-up",
         [start](Connection& connection) {
             ReadRequest(connection);
             connection.Send(start);
             // Closes after 100 ms. The exact error text depends on how the hang-up is seen, hence
             // "@any".
             std::this_thread::sleep_for(100ms);
         },
         "@any"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Serve(c.script);
        recorder_.Clear();
        const ExchangeResult result = Run(DeviceAction::Reboot, {}, test::QuickOptions(1));
        EXPECT_FALSE(result.result);
        EXPECT_NE(result.info, "Not supported");
        // Whatever the cause, info must not be "Not supported", and only the stall case pins the
        // exact text.
        if (c.info != "@any") {
            EXPECT_EQ(result.info, c.info);
        }
        // A failed transfer adds no report of its own beyond the progress text.
        EXPECT_THAT(recorder_.Texts(),
                    ElementsAre("Dev (Reboot): Initiating device reboot... [0]"));
    }
}

TEST_F(ExchangeTest, StatusQueryReportsNothing) {
    // The version text includes spaces and a dash. Only the final ';' ends it.
    Serve({HttpResponse(200, "centralized_management;Software version: 5.3.12b - build 7;")});
    const ExchangeResult result = Run(DeviceAction::GetInfo);
    EXPECT_TRUE(result.result);
    EXPECT_EQ(result.info, "Software version: 5.3.12b - build 7");
    // A status query emits no reports at all, not even the progress text, yet it still returns the
    // device's text in info.
    EXPECT_TRUE(recorder_.reports.empty());
    EXPECT_NE(server_->Last().body.find("do_getinfo"), std::string::npos);
}

TEST_F(ExchangeTest, ActionNoneSendsNothing) {
    Serve({HttpResponse(200, "")});
    // DeviceAction::None returns false with empty info, reports nothing and never connects.
    const ExchangeResult result = Run(DeviceAction::None);
    EXPECT_FALSE(result.result);
    EXPECT_TRUE(result.info.empty());
    EXPECT_TRUE(recorder_.reports.empty());
    EXPECT_EQ(server_->Connections(), 0);
}

TEST_F(ExchangeTest, MissingFileIsLeftOutSilently) {
    Serve({HttpResponse(200, "centralized_management;ok;")});
    // A file path that does not exist causes no error and no report. The request is sent without
    // the file part.
    const ExchangeResult result = Run(DeviceAction::Upload, dir_ / "missing.conf");
    EXPECT_TRUE(result.result);
    EXPECT_FALSE(result.fileSent);
    EXPECT_THAT(recorder_.Texts(), ElementsAre("Dev (Upload config): Starting configuration "
                                               "update... [0]",
                                               "Dev (Upload config): ok [0]"));
    const test::RecordedRequest request = server_->Last();
    EXPECT_EQ(request.body.find("upload_file"), std::string::npos);
    // Content-Length must still match the shorter body without the file part.
    EXPECT_EQ(request.contentLength, request.body.size());
}

TEST_F(ExchangeTest, RefusedConnectionIsATransportError) {
    // Serving nothing only reserves a free port. Resetting the server then leaves that port with
    // no listener.
    Serve(std::vector<std::string>{});
    const std::uint16_t port = server_->Port();
    server_.reset(); // nothing listens there any more
    const ExchangeResult result =
        DoBoardAction(test::Session(), test::LocalDevice(port), DeviceAction::Reboot, {}, {},
                      test::QuickOptions(), stop_, recorder_.hooks);
    EXPECT_FALSE(result.result);
    EXPECT_EQ(result.outcome, ExchangeOutcome::Failed);
    // No HTTP status was received, so statusCode stays 0, and the transport error text must fit on
    // a single line.
    EXPECT_EQ(result.statusCode, 0);
    EXPECT_FALSE(result.info.empty());
    EXPECT_EQ(result.info.find('\n'), std::string::npos);
    EXPECT_THAT(recorder_.Texts(), ElementsAre("Dev (Reboot): Initiating device reboot... [0]"));
}

TEST_F(ExchangeTest, AddressesAreCheckedAndIpv6LiteralsBracketed) {
    DeviceTarget target = test::LocalDevice(1);
    // Contains a space and a slash, so the address is rejected before any connection attempt.
    target.address = "bad host/x";
    ExchangeResult result = DoBoardAction(test::Session(), target, DeviceAction::Reboot, {}, {},
                                          test::QuickOptions(), stop_, recorder_.hooks);
    EXPECT_FALSE(result.result);
    EXPECT_EQ(result.info, "Invalid device address \"bad host/x\"");

    // An IPv6 literal must pass validation. A refusal proves the connect was tried, which requires
    // the literal to be bracketed correctly in the URL.
    target.address = "::1"; // nothing listens on port 1: refused, so the address was usable
    result = DoBoardAction(test::Session(), target, DeviceAction::Reboot, {}, {},
                           test::QuickOptions(), stop_, recorder_.hooks);
    EXPECT_FALSE(result.result);
    EXPECT_EQ(result.info.find("Invalid device address"), std::string::npos) << result.info;
}

TEST_F(ExchangeTest, ConnectThatNeverCompletesTimesOut) {
    // A listener whose accept queue is full drops further connection attempts unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port is left at zero, so bind picks a free port, and getsockname reads it back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    // A backlog of 0 lets only a minimal number of connections queue before the kernel stops
    // answering SYNs.
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking connects return at once. Their results are ignored because they only need
        // to occupy the accept queue.
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), size);
    }
    // Gives the filler handshakes time to complete and fill the queue before the connect under
    // test starts.
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    const ExchangeResult result =
        DoBoardAction(test::Session(), test::LocalDevice(ntohs(address.sin_port)),
                      DeviceAction::Reboot, {}, {}, test::QuickOptions(1), stop_, recorder_.hooks);
    const auto spent = std::chrono::steady_clock::now() - start;
    for (const int fd : fillers) {
        ::close(fd);
    }
    ::close(listener);
    EXPECT_FALSE(result.result);
    EXPECT_FALSE(result.info.empty());
    // With QuickOptions(1) the connect must give up after about 1 s, which is taken as 0.9 s to 3
    // s to allow for scheduling.
    EXPECT_GE(spent, 900ms);
    EXPECT_LT(spent, 3s);
}

TEST_F(ExchangeTest, StalledDeviceTimesOutAfterTheRequestTimeout) {
    Serve([](Connection& connection) {
        ReadRequest(connection);
        // Reads the request and then sends nothing, so only the 1 s no-data limit can end the
        // exchange.
        connection.WaitForClose(10s); // never answers
    });
    const auto start = std::chrono::steady_clock::now();
    const ExchangeResult result = Run(DeviceAction::Reboot, {}, test::QuickOptions(1));
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(result.result);
    EXPECT_EQ(result.info, "The operation timed out: no data for 1 seconds");
    EXPECT_GE(spent, 900ms);
    EXPECT_LT(spent, 3s);
}

TEST_F(ExchangeTest, DeviceThatStopsReadingTimesOutMidUpload) {
    const std::string path = dir_ / "fw.bin";
    // 32 MiB cannot fit into the socket buffers. The script never reads and the receive buffer is
    // 4096, so the client's sends stall.
    WriteFile(path, Pattern(32 << 20));
    Serve([this](Connection& /*connection*/) { WaitForRelease(); }, 4096);
    const ExchangeResult result = Run(DeviceAction::FirmwareUpdate, path, test::QuickOptions(1));
    // Set only after Run returns, so the script holds the connection for the whole upload attempt.
    released_ = true;
    EXPECT_FALSE(result.result);
    // A timed-out upload does not count as sent.
    EXPECT_FALSE(result.fileSent);
    EXPECT_EQ(result.info, "The operation timed out: no data for 1 seconds");
}

TEST_F(ExchangeTest, SlowButMovingUploadIsNeverCut) {
    const std::string path = dir_ / "fw.bin";
    // 320 KiB read at up to 8 KiB per read means at least 40 reads, each followed by a 50 ms
    // sleep, which is about 2 s in total against a 1 s limit.
    const std::size_t size = 320 * 1024;
    WriteFile(path, Pattern(size));
    // Reads at most 8 KiB every 50 ms: the whole upload takes well over the 1 s limit.
    Serve(
        [this](Connection& connection) {
            std::string data;
            char buffer[8192];
            // Stops reading once as many bytes as the file size have arrived. The total includes
            // the request head, so the last body bytes may still be in flight when the answer goes
            // out.
            while (data.size() < size) {
                const std::size_t n = connection.Read(buffer, sizeof buffer);
                if (n == 0) {
                    break;
                }
                data.append(buffer, n);
                std::this_thread::sleep_for(50ms);
            }
            connection.Send(HttpResponse(200, "centralized_management;Updating;"));
            raw_->Record(test::RecordedRequest{data, {}, 0, false});
        },
        4096);
    const auto start = std::chrono::steady_clock::now();
    const ExchangeResult result = Run(DeviceAction::FirmwareUpdate, path, test::QuickOptions(1));
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(result.result) << result.info;
    EXPECT_EQ(result.info, "Updating");
    EXPECT_TRUE(result.fileSent);
    // Checks that each individual send kept moving even though the whole upload took longer than
    // the limit, so the timeout applies per stall and not to the whole transfer.
    EXPECT_GT(spent, 1500ms); // it really was slower than the limit
    // Progress came along, a few times a second at most.
    ASSERT_FALSE(recorder_.progressDone.empty());
    EXPECT_EQ(recorder_.progressDone.back(), size);
    // Progress may be reported at most five times per started second plus two. For example, 2.3 s
    // gives seconds = 3 and allows at most 17 calls.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(spent).count() + 1;
    EXPECT_LE(recorder_.progressDone.size(), static_cast<std::size_t>(5 * seconds + 2));
    EXPECT_TRUE(std::is_sorted(recorder_.progressDone.begin(), recorder_.progressDone.end()));
}

TEST_F(ExchangeTest, StopEndsAnUploadAtTheNextBlock) {
    const std::string path = dir_ / "fw.bin";
    WriteFile(path, Pattern(16 << 20));
    std::promise<void> reading;
    Serve(
        [this, &reading](Connection& connection) {
            char buffer[4096];
            connection.Read(buffer, sizeof buffer);
            reading.set_value();
            // Keep reading slowly so the upload is in progress when the stop comes.
            while (!released_ && connection.Read(buffer, sizeof buffer, 2s) > 0) {
                std::this_thread::sleep_for(5ms);
            }
        },
        4096);
    std::thread stopper([&] {
        reading.get_future().wait();
        std::this_thread::sleep_for(100ms);
        stop_.Request();
    });
    const auto start = std::chrono::steady_clock::now();
    const ExchangeResult result = Run(DeviceAction::FirmwareUpdate, path, test::QuickOptions(30));
    const auto spent = std::chrono::steady_clock::now() - start;
    released_ = true;
    stopper.join();
    // A stopped upload returns true with info "Interrupted" and does not count as sent. No "Upload
    // completed" report may appear.
    EXPECT_TRUE(result.result);
    EXPECT_EQ(result.info, "Interrupted");
    EXPECT_EQ(result.outcome, ExchangeOutcome::Interrupted);
    EXPECT_FALSE(result.fileSent);
    // With a 30 s request timeout, returning in under 1 s shows that the stop ended the upload and
    // the timeout did not.
    EXPECT_LT(spent, 1s); // the stop came 100 ms after the upload began
    for (const auto& [text, level] : recorder_.reports) {
        EXPECT_EQ(text.find("Upload completed"), std::string::npos);
    }
}

TEST_F(ExchangeTest, StopEndsAWaitForTheAnswerPromptly) {
    Serve([](Connection& connection) {
        ReadRequest(connection);
        connection.WaitForClose(10s);
    });
    std::thread stopper([this] {
        std::this_thread::sleep_for(200ms);
        stop_.Request();
    });
    const auto start = std::chrono::steady_clock::now();
    const ExchangeResult result = Run(DeviceAction::Reboot, {}, test::QuickOptions(30));
    const auto stopped = std::chrono::steady_clock::now() - start;
    stopper.join();
    // Unlike a stopped upload, a stop while waiting for the answer returns false. Both use the
    // Interrupted outcome.
    EXPECT_FALSE(result.result);
    EXPECT_EQ(result.info, "Interrupted");
    EXPECT_EQ(result.outcome, ExchangeOutcome::Interrupted);
    // The stop comes after 200 ms, so anything under 700 ms means the wait noticed it promptly
    // despite the 30 s timeout.
    EXPECT_LT(stopped, 700ms);
}

TEST_F(ExchangeTest, StopAlreadyRequestedInterruptsAnUploadBeforeItsFirstBlock) {
    const std::string path = dir_ / "fw.bin";
    WriteFile(path, Pattern(100000));
    Serve({HttpResponse(200, "centralized_management;ok;")});
    // The stop is requested before the exchange starts. The upload is still reported as
    // interrupted, with a true result, rather than refused.
    stop_.Request();
    const ExchangeResult result = Run(DeviceAction::FirmwareUpdate, path);
    EXPECT_TRUE(result.result);
    EXPECT_EQ(result.info, "Interrupted");
    EXPECT_EQ(result.outcome, ExchangeOutcome::Interrupted);
}

// ---- Backup download ----

class BackupTest : public ExchangeTest {
protected:
    // The 2 s timeout and the backup folder override whatever base holds. The target name is used
    // both as the report prefix and as the subfolder holding the files.
    ExchangeResult Backup(const std::string& name, const ExchangeOptions& base = {}) {
        ExchangeOptions options = base;
        options.requestTimeoutSeconds = 2;
        options.backupFolder = backupFolder_;
        DeviceTarget target = test::LocalDevice(server_->Port());
        target.name = name;
        return DoBoardAction(test::Session(), target, DeviceAction::BackupDownload, {}, {}, options,
                             stop_, recorder_.hooks);
    }
    std::vector<std::string> Files(const std::string& folder) const {
        std::vector<std::string> names;
        // Names from one directory level only, sorted so that tests can index them in a stable
        // order.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Ends with a slash, so backupFolder_ + "Office" forms the device's subfolder. dir_ belongs to
    // the base class and is initialized first.
    std::string backupFolder_ = dir_ / "Backup/";
};

TEST_F(BackupTest, FileHoldsExactlyTheBytesAfterTheMarker) {
    std::filesystem::create_directory(backupFolder_);
    // The sizes 0 and 1 check the edges. For the empty case, a marker with nothing after it must
    // still give an empty file.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{100000}}) {
        SCOPED_TRACE(size);
        const std::string content = Pattern(size);
        // 28 is the length of "centralized_management_begin". The marker is split across two
        // reads, and only the bytes after it may reach the file.
        Serve({Head200(28 + size) + "centralized_manag", "ement_begin" + content});
        recorder_.Clear();
        const ExchangeResult result = Backup("Office");
        EXPECT_TRUE(result.result);
        EXPECT_EQ(result.outcome, ExchangeOutcome::Done);
        EXPECT_EQ(result.info, "");
        EXPECT_THAT(recorder_.Texts(),
                    ElementsAre("Office (Backup config): Backuping configuration... [0]",
                                "Office (Backup config): Backup completed successfully [0]"));
        const std::vector<std::string> files = Files(backupFolder_ + "Office");
        ASSERT_EQ(files.size(), 1U);
        // The file name is config_ followed by a date and four digits, with the .bin extension.
        EXPECT_TRUE(
            std::regex_match(files[0], std::regex(R"(config_\d{4}-\d{1,2}-\d{1,2}_\d{4}\.bin)")))
            << files[0];
        EXPECT_TRUE(ReadFile(backupFolder_ + "Office/" + files[0]) == content);
        struct stat info {};
        ASSERT_EQ(::stat((backupFolder_ + "Office/" + files[0]).c_str(), &info), 0);
        // The backup file is readable and writable by its owner only.
        EXPECT_EQ(info.st_mode & 0777, 0600U);
        EXPECT_NE(server_->Last().body.find("do_backup_download"), std::string::npos);
        EXPECT_NE(server_->Last().head.find("POST /downloadbackup.cgi "), std::string::npos);
    }
}

TEST_F(BackupTest, FailedDownloadKeepsTheEarlierBackupAndAPartialFile) {
    std::filesystem::create_directory(backupFolder_);
    Serve({HttpResponse(200, "centralized_management_begin" + Pattern(5000))});
    ASSERT_TRUE(Backup("Office").result);
    const std::vector<std::string> first = Files(backupFolder_ + "Office");
    ASSERT_EQ(first.size(), 1U);

    // Announces more than it sends, then hangs up.
    Serve({Head200(28 + 90000) + "centralized_management_begin" + Pattern(20000)});
    recorder_.Clear();
    const ExchangeResult result = Backup("Office");
    EXPECT_FALSE(result.result);
    EXPECT_EQ(result.outcome, ExchangeOutcome::Failed);
    EXPECT_FALSE(result.info.empty());
    EXPECT_THAT(recorder_.Texts(),
                ElementsAre("Office (Backup config): Backuping configuration... [0]"));
    const std::vector<std::string> files = Files(backupFolder_ + "Office");
    // Unless the minute turned meanwhile, the partial file sits beside the intact backup.
    ASSERT_EQ(files.size(), 2U);
    EXPECT_TRUE(ReadFile(backupFolder_ + "Office/" + first[0]) == Pattern(5000));
    // Whichever name differs from the first backup is the partial file. It must end in ".partial"
    // and hold the 20000 bytes that arrived.
    const std::string partial = files[0] == first[0] ? files[1] : files[0];
    EXPECT_TRUE(partial.size() > 8 && partial.substr(partial.size() - 8) == ".partial") << partial;
    EXPECT_EQ(ReadFile(backupFolder_ + "Office/" + partial).size(), 20000U);
}

TEST_F(BackupTest, SecondBackupOfTheMinuteReplacesTheFirst) {
    std::filesystem::create_directory(backupFolder_);
    Serve({HttpResponse(200, "centralized_management_beginFIRST")});
    ASSERT_TRUE(Backup("Office").result);
    Serve({HttpResponse(200, "centralized_management_beginSECOND")});
    ASSERT_TRUE(Backup("Office").result);
    const std::vector<std::string> files = Files(backupFolder_ + "Office");
    ASSERT_GE(files.size(), 1U);
    // Within the same minute the second backup takes the same name, so the last file in sorted
    // order must hold "SECOND".
    EXPECT_EQ(ReadFile(backupFolder_ + "Office/" + files.back()), "SECOND");
}

TEST_F(BackupTest, AnswerWithoutTheMarkerWritesNothing) {
    std::filesystem::create_directory(backupFolder_);
    Serve({HttpResponse(200, "<html><body>Error 404</body></html>")});
    const ExchangeResult result = Backup("Office");
    EXPECT_TRUE(result.result);
    EXPECT_EQ(result.outcome, ExchangeOutcome::NotSupported);
    EXPECT_EQ(result.info, "Not supported");
    EXPECT_THAT(recorder_.Texts(),
                ElementsAre("Office (Backup config): Backuping configuration... [0]",
                            "Office (Backup config): Not supported [1]"));
    // Not even the device subfolder is created when the marker is missing.
    EXPECT_TRUE(Files(backupFolder_).empty());
}

TEST_F(BackupTest, NamesThatWouldLeaveTheBackupFolderWriteNothing) {
    std::filesystem::create_directory(backupFolder_);
    for (const std::string& name :
         std::vector<std::string>{"..", ".", "../escape", "a/b", "", std::string("x\0y", 3)}) {
        SCOPED_TRACE(name);
        Serve({HttpResponse(200, "centralized_management_beginDATA")});
        recorder_.Clear();
        const ExchangeResult result = Backup(name);
        EXPECT_FALSE(result.result);
        EXPECT_EQ(result.info, "Cannot create backup file!"); // the device's result says why
        EXPECT_THAT(recorder_.Texts(),
                    ElementsAre(name + " (Backup config): Backuping configuration... [0]",
                                name + " (Backup config): Cannot create backup file! [1]"));
        // Server_->Connections() being 0 shows the name is rejected before any request.
        EXPECT_EQ(server_->Connections(), 0); // refused before anything is asked of the device
    }
    EXPECT_TRUE(Files(backupFolder_).empty());
    // Nothing may appear beside the backup folder either, such as an escaped directory.
    EXPECT_THAT(Files(dir_.Path().string()), ElementsAre("Backup"));
}

TEST_F(BackupTest, MissingBackupFolderIsNotCreated) {
    Serve({HttpResponse(200, "centralized_management_beginDATA")});
    const ExchangeResult result = Backup("Office");
    EXPECT_FALSE(result.result);
    EXPECT_THAT(recorder_.Texts(),
                ElementsAre("Office (Backup config): Backuping configuration... [0]",
                            "Office (Backup config): Cannot create backup file! [1]"));
    // A missing backup folder is reported with the same error and is left missing.
    EXPECT_FALSE(std::filesystem::exists(backupFolder_));
}

// ---- Company details ----

class LogoTest : public ExchangeTest {
protected:
    ExchangeResult Upload(const CompanyDetails& details) {
        // Uses DoLogoUploadAction instead of DoBoardAction, with the same session, stop signal and
        // hooks.
        return DoLogoUploadAction(test::Session(), test::LocalDevice(server_->Port()), details,
                                  test::QuickOptions(), stop_, recorder_.hooks);
    }
};

TEST_F(LogoTest, OnlyTheIconIsSentAfterTheSixFields) {
    const std::string icon = dir_ / "icon.ico";
    WriteFile(icon, Pattern(1000));
    Serve(Split(
        200, {"centralized_management_begin\n\nSav", "ed\n\n", "centralized_management_end\n\n"}));
    const ExchangeResult result =
        Upload({"", dir_ / "missing.gif", icon, "Acme Ltd", "Acme", "https://acme.example"});
    // A stream that reaches its end marker returns false with the last message as info. The
    // outcome tests treat this as a normal device-ended exchange.
    EXPECT_FALSE(result.result); // a normally ended stream
    EXPECT_EQ(result.info, "Saved");
    EXPECT_THAT(recorder_.Texts(),
                ElementsAre("Dev (Upload company details): Uploading company details... [0]",
                            "Dev (Upload company details): Uploading file \"" + icon +
                                "\" (1002 bytes) [0]",
                            "Dev (Upload company details): Upload completed [0]",
                            "Dev (Upload company details): Saved [0]"));
    const test::RecordedRequest request = server_->Last();
    EXPECT_NE(request.head.find("POST /loadlogo.cgi "), std::string::npos);
    const std::string b = BoundaryOf(request);
    auto field = [&b](const std::string& name, const std::string& value) {
        return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
               value + "\r\n";
    };
    // The four text fields come before the cgiaction field with value "Save", followed by the icon
    // file part as uploadNewIcon.
    const std::string expected =
        field("username", "admin") + field("passwd", "s3cret") +
        field("companyUrl", "https://acme.example") + field("companyShortName", "Acme") +
        field("companyName", "Acme Ltd") + field("cgiaction", "Save") + "--" + b +
        "\r\nContent-Disposition: form-data; name=\"uploadNewIcon\"; filename=\"" + icon +
        "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + Pattern(1000) + "\r\n--" + b +
        "--\r\n";
    EXPECT_TRUE(request.body == expected);
    EXPECT_EQ(request.contentLength, request.body.size());
}

TEST_F(LogoTest, NoFilesAndAnAnswerWithoutTheMarker) {
    // The begin marker is there but there is no end, and no file is set, so the request has only
    // text fields.
    Serve({HttpResponse(200, "centralized_management_beginXX")});
    const ExchangeResult result = Upload({"", "", "", "a", "b", "c"});
    EXPECT_TRUE(result.result);
    EXPECT_EQ(result.info, "Not supported");
    EXPECT_THAT(recorder_.Texts(),
                ElementsAre("Dev (Upload company details): Uploading company details... [0]",
                            "Dev (Upload company details): Not supported [1]"));
    const test::RecordedRequest request = server_->Last();
    EXPECT_EQ(request.body.find("filename"), std::string::npos);
    EXPECT_EQ(request.contentLength, request.body.size());
}

TEST_F(LogoTest, ErrorStatusIsNeverTolerated) {
    const std::string logo = dir_ / "logo.gif";
    WriteFile(logo, Pattern(10));
    Serve({HttpResponse(500, "")});
    const ExchangeResult result = Upload({logo, "", "", "a", "b", "c"});
    // A 500 fails the exchange, and its report is at level 2, even though a file was sent.
    EXPECT_FALSE(result.result);
    EXPECT_EQ(result.info, "Server returned response with 500 status code.");
    EXPECT_EQ(recorder_.reports.back().second, 2);
}

} // namespace
} // namespace zlk
