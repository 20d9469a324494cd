// The zlk-devsim program, run as a child process and driven through curl.

#include "devsim/BehaviourSettings.h"
#include "devsim/ScenarioFile.h"
#include "devsim/WorkspaceFile.h"
#include "engine/PasswordScrambling.h"
#include "support/CurlRunner.h"
#include "support/TempDir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zlk::devsim {
namespace {

using namespace std::chrono_literals;
using test::RunCurl;

// A running zlk-devsim whose stdout is read up to its "ready" line.
class Program {
public:
    // Spawns the program with its stdout sent into a pipe whose read end the test keeps and its
    // stderr sent to /dev/null. The executable path is put in front of the caller's options, so
    // callers pass only options. Throws if the pipe cannot be made or the spawn fails.
    explicit Program(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout becomes the pipe's write end. Closing the read end in the child
        // leaves the test as the only reader.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // This path becomes argv[0], which posix_spawn also uses as the file to run.
        args.insert(args.begin(), ZLK_BINARY_DIR "/tools/devsim/zlk-devsim");
        std::vector<char*> argv;
        for (auto& arg : args) {
            // The argv pointers point into the strings of args, which lives until the constructor
            // returns and so outlives the spawn.
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write end, so once the child exits, read() returns 0 instead of
        // blocking; WaitReady relies on that to return early.
        close(out[1]);
        stdout_ = out[0];
        if (error != 0) {
            throw std::runtime_error("cannot start zlk-devsim");
        }
    }
    // Stop and Wait set pid_ to -1 after reaping, so only a child still running is killed here. It
    // is then reaped, so no zombie is left.
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(stdout_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Output up to and including the "ready" line; empty if the program ended before it.
    std::string WaitReady() {
        std::string text;
        // Reads are appended until "ready\n" shows up. Several reads of up to 4096 bytes may be
        // needed, and any text after "ready" in the last chunk is kept.
        while (text.find("ready\n") == std::string::npos) {
            pollfd p{stdout_, POLLIN, 0};
            // Each wait is at most 10000 ms. A timeout (0) or a poll error (-1) gives an empty
            // result, as does end of file (0) or a read error below.
            if (poll(&p, 1, 10000) <= 0) {
                return {};
            }
            char buffer[4096];
            const ssize_t n = read(stdout_, buffer, sizeof buffer);
            if (n <= 0) {
                return {};
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    // Sends the signal and returns the exit status (-1 when it did not end within 5 s).
    int Stop(int signal) {
        // 500 polls 10 ms apart give the 5 s limit. Death by a signal is reported as 128 plus the
        // signal number, so SIGKILL (9) would give 137, while a handled signal followed by a
        // normal exit gives that exit code.
        kill(pid_, signal);
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    // Exit status of a program expected to end by itself.
    int Wait() {
        // Blocks until the child ends. Death by a signal is reported as -1 rather than as a code.
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
};

// Splits on '\n' only, so a trailing newline adds no empty line and each '\r' stays at the end of
// its line; the workspace check depends on that.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// "device 2 http://127.0.0.1:4711/" -> the URL
std::string DeviceUrl(const std::string& output, std::size_t device) {
    for (const auto& line : Lines(output)) {
        const std::string prefix = "device " + std::to_string(device) + " ";
        if (line.rfind(prefix, 0) == 0) {
            return line.substr(prefix.size());
        }
    }
    return {};
}

// Posts the three fields as a multipart form to hiddenputconf.cgi under the device URL and returns
// only the response body. --form-string sends values literally, so '@' or '<' would not read
// files, and -k skips certificate checks for the HTTPS device.
std::string GetInfo(const std::string& url) {
    return RunCurl({"-k", "--max-time", "5", "--form-string", "username=admin", "--form-string",
                    "passwd=admin", "--form-string", "cgiaction=do_getinfo",
                    url + "hiddenputconf.cgi"})
        .output;
}

TEST(ProgramTest, WritesWorkspaceServesDevicesAndStopsOnSignal) {
    test::TempDir dir;
    // The checks below expect device 0 on HTTPS and device 2 on plain HTTP.
    Program program({"--devices", "3", "--https", "1", "--write-workspace", dir / "fleet.zlk",
                     "--record", dir / "records.jsonl", "--control-port", "0"});
    const std::string output = program.WaitReady();
    ASSERT_FALSE(output.empty());

    const std::string https = DeviceUrl(output, 0);
    const std::string http = DeviceUrl(output, 2);
    ASSERT_EQ(https.rfind("https://127.0.0.1:", 0), 0U);
    ASSERT_EQ(http.rfind("http://127.0.0.1:", 0), 0U);
    EXPECT_EQ(GetInfo(https), "centralized_management;Software version: 5.3.12b - build 7;");
    EXPECT_EQ(GetInfo(http), "centralized_management;Software version: 5.3.12b - build 7;");

    // Workspace: 13 lines per device, CR LF, ports where the console looks for them.
    const std::string workspace = test::ReadFile(dir / "fleet.zlk");
    struct stat info {};
    ASSERT_EQ(stat((dir / "fleet.zlk").c_str(), &info), 0);
    // Only the owner may read and write the workspace file.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    const auto lines = Lines(workspace);
    // 3 devices at 13 lines each gives 39.
    ASSERT_EQ(lines.size(), 39U);
    for (const auto& line : lines) {
        EXPECT_TRUE(!line.empty() && line.back() == '\r') << line;
    }
    const std::string httpsPort = https.substr(18, https.size() - 19);
    const std::string httpPort = http.substr(17, http.size() - 18);
    // The HTTPS device keeps port=80 and puts its real port in sport. The HTTP device, checked
    // next, does the reverse with sport=443.
    const std::vector<std::string> first = {
        "{\r",        "name=sim-0\r", "group=Simulator\r",        "address=127.0.0.1\r",
        "secure=1\r", "port=80\r",    "sport=" + httpsPort + "\r"};
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7), first);
    EXPECT_EQ(lines[26 + 5], "port=" + httpPort + "\r");
    EXPECT_EQ(lines[26 + 6], "sport=443\r");
    // Strips a 9-character key prefix and the trailing '\r'; the scrambled value must turn back
    // into "admin".
    const std::string password = lines[8].substr(9, lines[8].size() - 10);
    EXPECT_EQ(UnscramblePassword(password), "admin");

    const int status = program.Stop(SIGTERM);
    EXPECT_EQ(status, 0);
    const auto records = Lines(test::ReadFile(dir / "records.jsonl"));
    // The test made two device requests (the two GetInfo calls), and one record line is expected
    // for each.
    ASSERT_EQ(records.size(), 2U);
    // Form fields are recorded as name/value pairs in the order they were sent.
    EXPECT_NE(records[0].find("\"fields\":[[\"username\",\"admin\"],[\"passwd\",\"admin\"],"
                              "[\"cgiaction\",\"do_getinfo\"]]"),
              std::string::npos);
}

TEST(ProgramTest, ControlEndpointAndScenarioSwitchBehaviours) {
    test::TempDir dir;
    // A '#' line is a comment. "0.2s 1 down=1" sets down on device 1 at 200 ms after the start.
    test::WriteFile(dir / "scenario", "# device 1 goes down after 200 ms\n0.2s 1 down=1\n");
    Program program({"--devices", "2", "--control-port", "0", "--scenario", dir / "scenario"});
    const std::string output = program.WaitReady();
    ASSERT_FALSE(output.empty());
    std::string control;
    for (const auto& line : Lines(output)) {
        // "control " is 8 characters long; the URL after it is kept, and a later match replaces an
        // earlier one.
        if (line.rfind("control ", 0) == 0) {
            control = line.substr(8);
        }
    }
    ASSERT_FALSE(control.empty());

    // The query string selects the devices and the setting, and the answer reports how many
    // devices changed.
    EXPECT_EQ(RunCurl({"-X", "POST", control + "behaviour?devices=0&status=503"}).output,
              "ok 1 devices\n");
    // -w appends the HTTP status after the body, so an unknown setting must give its message and
    // 400.
    EXPECT_EQ(
        RunCurl({"-X", "POST", "-w", "%{http_code}", control + "behaviour?devices=0&x=1"}).output,
        "unknown setting: \"x\"\n400");
    // The body goes to /dev/null, so the output is only the status code: device 0 now answers 503.
    EXPECT_EQ(RunCurl({"-o", "/dev/null", "-w", "%{http_code}", "--form-string", "username=admin",
                       DeviceUrl(output, 0) + "hiddenputconf.cgi"})
                  .output,
              "503");
    // The scenario takes device 1 down 200 ms after the start: refused from then on.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // curl exit code 7 means the connection failed. The scenario acts on its own timer inside the
    // program, so the loop retries every 20 ms for up to 5 s. The check after the loop makes a
    // timeout fail the test.
    while (RunCurl({DeviceUrl(output, 1)}).exitCode != 7 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(RunCurl({DeviceUrl(output, 1)}).exitCode, 7);
    // The device list is checked by substrings only, not parsed.
    const std::string devices = RunCurl({control + "devices"}).output;
    EXPECT_NE(devices.find("\"device\":1,"), std::string::npos);
    EXPECT_NE(devices.find("\"down\":true"), std::string::npos);
    EXPECT_EQ(program.Stop(SIGINT), 0);
}

// Each option set must make the program exit with code 2 by itself. Wait blocks until it does, and
// args[0] labels a failing case.
TEST(ProgramTest, BadArgumentsAreRefused) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--devices", "x"},
                                                 {"--https", "3", "--devices", "2"},
                                                 {"--bogus", "1"},
                                                 {"--cert", "a.pem"}}) {
        Program program(args);
        EXPECT_EQ(program.Wait(), 2) << args[0];
    }
}

// reset=1 clears the start's stalled flag and status 500 before the later settings apply, so
// expected lists only the new values. reboot stays on the change, not on the behaviour.
TEST(BehaviourSettingsTest, ChangesApplyInOrderAfterReset) {
    DeviceBehaviour start;
    start.stalled = true;
    start.httpStatus = 500;
    const BehaviourChange change = ParseBehaviourChange({{"reset", "1"},
                                                         {"down", "on"},
                                                         {"cut", "drop"},
                                                         {"cutafter", "2"},
                                                         {"rate", "100"},
                                                         {"delay", "250"},
                                                         {"reboot", "1500"}});
    const DeviceBehaviour result = ApplyBehaviourChange(start, change);
    const DeviceBehaviour expected{.down = true,
                                   .streamCut = StreamCut::ConnectionDrop,
                                   .streamCutAfter = 2,
                                   .bytesPerSecond = 100,
                                   .replyDelay = 250ms};
    EXPECT_EQ(result, expected);
    EXPECT_EQ(change.reboot, 1500ms);
    // Without reset, fields the change does not name are kept from the start, so status 500
    // survives a change of html only.
    EXPECT_EQ(ApplyBehaviourChange(start, ParseBehaviourChange({{"html", "1"}})).httpStatus, 500);
}

// Each pair alone must be refused: bad values for known keys, an empty delay, and the unknown key
// "colour".
TEST(BehaviourSettingsTest, BadSettingsAreRefused) {
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"down", "maybe"}, {"status", "42"}, {"status", "abc"}, {"cut", "half"},
        {"rate", "-1"},    {"delay", ""},    {"colour", "1"}};
    for (const auto& setting : bad) {
        EXPECT_THROW(ParseBehaviourChange({setting}), SettingError) << setting.first;
    }
}

// With 3 devices, indexes run 0 to 2. "3" and "0-3" exceed that, "2-1" is reversed, and "1-" is
// open-ended; all are refused, as are "a" and "".
TEST(BehaviourSettingsTest, DeviceSelections) {
    EXPECT_EQ(ParseDeviceSelection("all", 3), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(ParseDeviceSelection("2", 3), (std::vector<std::size_t>{2}));
    EXPECT_EQ(ParseDeviceSelection("0-1,2", 3), (std::vector<std::size_t>{0, 1, 2}));
    for (const char* bad : {"3", "2-1", "a", "", "1-", "0-3"}) {
        EXPECT_THROW(ParseDeviceSelection(bad, 3), SettingError) << bad;
    }
}

TEST(ScenarioFileTest, StepsWithTimesAndErrorsWithLineNumbers) {
    const auto steps = ParseScenario("# start\n\n5 all down=1\r\n2.5s 0-1 reset=1 delay=10\n"
                                     "800ms 3 reboot=3000\n1 0 body=a%3Bb%0A%25\n");
    ASSERT_EQ(steps.size(), 4U);
    EXPECT_EQ(ApplyBehaviourChange({}, steps[3].change).answerBody, "a;b\n%");
    EXPECT_EQ(steps[0].at, 5000ms);
    EXPECT_EQ(steps[0].line, 3);
    EXPECT_EQ(steps[1].at, 2500ms);
    EXPECT_EQ(steps[1].devices, "0-1");
    EXPECT_TRUE(steps[1].change.reset);
    EXPECT_EQ(steps[2].at, 800ms);
    EXPECT_EQ(steps[2].change.reboot, 3000ms);

    for (const char* bad :
         {"5 all\n", "x all down=1\n", "5 all down\n", "5 all speed=3\n", "5 all body=%4\n"}) {
        try {
            ParseScenario(std::string("# ok\n") + bad);
            // Reached only when nothing was thrown.
            ADD_FAILURE() << bad;
        } catch (const SettingError& error) {
            EXPECT_EQ(std::string(error.what()).rfind("scenario line 2: ", 0), 0U) << error.what();
        }
    }
}

} // namespace
} // namespace zlk::devsim
