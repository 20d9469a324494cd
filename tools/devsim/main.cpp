// zlk-devsim: simulated devices on 127.0.0.1 for demos, manual tests and benchmarks.
// Runs until SIGINT or SIGTERM.

#include "devsim/ControlServer.h"
#include "devsim/DeviceSimulator.h"
#include "devsim/ScenarioFile.h"
#include "devsim/WorkspaceFile.h"
#include "zlk/Version.h"

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

using namespace zlk::devsim;

// Printed for --help and appended to the errors for a missing value and an unknown option.
const char* const kUsage =
    "Usage: zlk-devsim [options]\n"
    "  --devices N             number of devices (default 1)\n"
    "  --https M               the first M devices speak HTTPS (default 0)\n"
    "  --base-port P           device i listens on P+i (default: ports chosen by the system;\n"
    "                          keep P+N below 32768, where outgoing connections take ports)\n"
    "  --username U            user name every device accepts (default admin)\n"
    "  --password W            password every device accepts (default admin)\n"
    "  --status-format F       software (\"Software version: ...\") or dollar (\"...$$...\")\n"
    "  --software-version V    software version reported at start (default 5.3.12b)\n"
    "  --reboot-ms MS          how long a reboot refuses connections (default 2000)\n"
    "  --backup-file FILE      what a backup returns after its marker\n"
    "  --cert FILE --key FILE  certificate and key of HTTPS devices (default: self-signed)\n"
    "  --write-ca FILE         write the HTTPS certificate (PEM) for clients to trust\n"
    "  --write-workspace FILE  write a workspace file pointing at the devices\n"
    "  --record FILE           append every request as a JSON line (- for stdout)\n"
    "  --control-port P        control endpoint on 127.0.0.1:P (0: chosen and printed)\n"
    "  --scenario FILE         behaviour switches at given times (see ScenarioFile.h)\n"
    "  --threads K             worker threads per HTTP engine (default 1)\n"
    "  --list                  print one line per device\n"
    "  --version               print the program's version and exit\n"
    "  -h, --help              print this help and exit\n";

// config is the template every device copies, differing only in name, secure and port; devices,
// https and basePort are checked against each other at the end of Parse.
struct Arguments {
    std::size_t devices = 1;
    std::size_t https = 0;
    unsigned long basePort = 0;
    DeviceConfig config;
    std::string certFile, keyFile, caOut, workspace, record, scenario, backupFile;
    // Unset means no control server; 0 asks for a port chosen by the system.
    std::optional<unsigned long> controlPort;
    int threads = 1;
    bool list = false;
};

// Exit status 2 marks bad usage or unreadable input, set apart from the 1 that main returns for
// errors thrown while running.
[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "zlk-devsim: %s\n", message.c_str());
    std::exit(2);
}

// Decimal only, rejecting empty text, trailing characters and values above max. strtoul wraps a
// leading minus, so "-1" becomes a huge value that fails the max check, as does an overflow.
unsigned long Number(const std::string& option, const std::string& text, unsigned long max) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value > max) {
        Fail("bad value for " + option + ": " + text);
    }
    return value;
}

// Read whole and in binary, so CR LF and other bytes are kept; an unreadable file ends the
// program.
std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The options without a value; false for any other.
bool TakeFlag(const std::string& option, Arguments& a) {
    // --help and --version exit at once, even when later options are bad.
    if (option == "--help" || option == "-h") {
        std::fputs(kUsage, stdout);
        std::exit(0);
    }
    if (option == "--version") {
        std::printf("zlk-devsim %s\n", zlk::kVersionText);
        std::exit(0);
    }
    if (option == "--list") {
        a.list = true;
        return true;
    }
    return false;
}

// Every other option takes the next argument as its value whatever it looks like, so "--username
// --list" sets the user name to "--list". A repeated option overwrites the earlier value.
Arguments Parse(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (TakeFlag(option, a)) {
            continue;
        }
        if (i + 1 >= argc) {
            Fail("missing value for " + option + "\n" + kUsage);
        }
        const std::string value = argv[++i];
        if (option == "--devices") {
            a.devices = Number(option, value, 60000);
        } else if (option == "--https") {
            a.https = Number(option, value, 60000);
        } else if (option == "--base-port") {
            a.basePort = Number(option, value, 65535);
        } else if (option == "--username") {
            a.config.username = value;
        } else if (option == "--password") {
            a.config.password = value;
        } else if (option == "--status-format") {
            if (value != "software" && value != "dollar") {
                Fail("--status-format takes software or dollar");
            }
            a.config.statusFormat =
                value == "dollar" ? StatusFormat::DollarSeparated : StatusFormat::SoftwareVersion;
        } else if (option == "--software-version") {
            a.config.softwareVersion = value;
        } else if (option == "--reboot-ms") {
            // At most 86400000 ms, which is one day.
            a.config.rebootDuration = std::chrono::milliseconds(Number(option, value, 86400000));
        } else if (option == "--backup-file") {
            a.backupFile = value;
        } else if (option == "--cert") {
            a.certFile = value;
        } else if (option == "--key") {
            a.keyFile = value;
        } else if (option == "--write-ca") {
            a.caOut = value;
        } else if (option == "--write-workspace") {
            a.workspace = value;
        } else if (option == "--record") {
            a.record = value;
        } else if (option == "--control-port") {
            a.controlPort = Number(option, value, 65535);
        } else if (option == "--scenario") {
            a.scenario = value;
        } else if (option == "--threads") {
            a.threads = static_cast<int>(Number(option, value, 64));
        } else {
            Fail("unknown option " + option + "\n" + kUsage);
        }
    }
    if (a.https > a.devices) {
        Fail("--https is more than --devices");
    }
    // Ports run from P to P+N-1, so with P=65530 up to 6 devices pass (65530+6 = 65536, the last
    // port 65535) and 7 fail.
    if (a.basePort != 0 && a.basePort + a.devices > 65536) {
        Fail("--base-port leaves no room for all devices");
    }
    // Either both or neither.
    if (a.certFile.empty() != a.keyFile.empty()) {
        Fail("--cert and --key go together");
    }
    return a;
}

// Appends records as JSON lines; called from the simulator's worker threads.
class RecordWriter {
public:
    // "-" writes to stdout, which is never closed; any other path is opened for appending and
    // closed by the destructor.
    explicit RecordWriter(const std::string& path)
        : file_(path == "-" ? stdout : std::fopen(path.c_str(), "a")), own_(path != "-") {
        if (file_ == nullptr) {
            Fail("cannot open " + path);
        }
    }
    ~RecordWriter() {
        if (own_) {
            std::fclose(file_);
        }
    }
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // The line is built outside the lock. The lock keeps lines from different worker threads
    // apart, and each line is flushed at once so a reader sees complete lines as they come.
    void Write(const RequestRecord& record) {
        const std::string line = ToJsonLine(record) + "\n";
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), file_);
        std::fflush(file_);
    }

private:
    std::mutex mutex_;
    FILE* file_;
    bool own_;
};

// Runs the scenario's steps at their times until stopped.
class ScenarioRunner {
public:
    // thread_ is the last member, so mutex_, wake_ and stopping_ already exist when the thread
    // starts. The steps are moved into the thread, and simulator has to outlive the runner.
    ScenarioRunner(DeviceSimulator& simulator, std::vector<ScenarioStep> steps)
        : thread_([this, &simulator, steps = std::move(steps)] { Run(simulator, steps); }) {}
    // stopping_ is set under the lock and the thread woken, so a wait in progress returns at once;
    // join then waits for a step that is being applied.
    ~ScenarioRunner() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    ScenarioRunner(const ScenarioRunner&) = delete;
    ScenarioRunner& operator=(const ScenarioRunner&) = delete;

private:
    void Run(DeviceSimulator& simulator, const std::vector<ScenarioStep>& steps) {
        const auto start = std::chrono::steady_clock::now();
        for (const ScenarioStep& step : steps) {
            std::unique_lock lock(mutex_);
            // Times count from the runner's start. wait_until returns true only once stopping_ is
            // set, and a step whose time has passed runs at once, so a step listed after a later
            // one runs right after it.
            if (wake_.wait_until(lock, start + step.at, [this] { return stopping_; })) {
                return;
            }
            lock.unlock();
            // A failing step is reported, and the steps after it still run.
            try {
                ApplyScenarioStep(simulator, step);
                std::fprintf(stderr, "zlk-devsim: scenario line %d applied\n", step.line);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "zlk-devsim: scenario line %d: %s\n", step.line, error.what());
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// Files (TLS, scenario, backup) are read before any device starts, then devices, output files, the
// control server and the listing follow, and the scenario starts last. After a signal, teardown
// runs in reverse order.
int Run(const Arguments& args, const sigset_t& signals) {
    DeviceSimulator::Options options;
    options.workerThreads = args.threads;
    options.maxRecords = 10000;
    options.rawBodyLimit = 4096;
    if (!args.certFile.empty()) {
        options.tls = LoadIdentity(args.certFile, args.keyFile);
    }
    std::unique_ptr<RecordWriter> writer;
    if (!args.record.empty()) {
        writer = std::make_unique<RecordWriter>(args.record);
        // The callback keeps a raw pointer; writer is declared before simulator, so it is
        // destroyed after it.
        options.onRecord = [w = writer.get()](const RequestRecord& r) { w->Write(r); };
    }
    std::vector<ScenarioStep> steps;
    if (!args.scenario.empty()) {
        steps = ParseScenario(ReadFileText(args.scenario));
    }
    DeviceConfig config = args.config;
    if (!args.backupFile.empty()) {
        config.backupPayload = ReadFileText(args.backupFile);
    }

    DeviceSimulator simulator(options);
    for (std::size_t i = 0; i < args.devices; ++i) {
        DeviceConfig one = config;
        one.name = "sim-" + std::to_string(i);
        one.secure = i < args.https;
        // Port 0 lets the system choose for each device; otherwise device i gets basePort+i, which
        // Parse kept within 65535.
        one.port = args.basePort == 0 ? 0 : static_cast<std::uint16_t>(args.basePort + i);
        simulator.AddDevice(one);
    }
    if (!args.caOut.empty() && args.https > 0) {
        std::ofstream(args.caOut, std::ios::binary) << simulator.DefaultIdentity().certificatePem;
    }
    if (!args.workspace.empty()) {
        WriteWorkspaceFile(simulator, args.workspace);
    }
    std::unique_ptr<ControlServer> control;
    if (args.controlPort) {
        control = std::make_unique<ControlServer>(simulator,
                                                  static_cast<std::uint16_t>(*args.controlPort));
    }
    // Devices are listed on their own up to 20; --list forces the listing for more.
    if (args.list || args.devices <= 20) {
        for (std::size_t i = 0; i < args.devices; ++i) {
            std::printf("device %zu %s\n", i, simulator.BaseUrl(i).c_str());
        }
    }
    // The range is exact only for --base-port; with ports chosen by the system the two numbers are
    // just the first and last device's ports.
    std::printf("zlk-devsim: %zu devices (%zu HTTPS) on 127.0.0.1, ports %u to %u\n", args.devices,
                args.https, args.devices != 0 ? simulator.Port(0) : 0,
                args.devices != 0 ? simulator.Port(args.devices - 1) : 0);
    if (control) {
        std::printf("control http://127.0.0.1:%u/\n", control->Port());
    }
    // Printed after every listener and the control endpoint are up, and stdout is flushed so a
    // process reading the pipe sees it at once.
    std::printf("ready\n");
    std::fflush(stdout);

    std::unique_ptr<ScenarioRunner> scenario;
    if (!steps.empty()) {
        scenario = std::make_unique<ScenarioRunner>(simulator, std::move(steps));
    }
    int signal = 0;
    // Blocks until SIGINT or SIGTERM; both are blocked in every thread, so only sigwait takes
    // them.
    sigwait(&signals, &signal);
    std::fprintf(stderr, "zlk-devsim: stopping (signal %d)\n", signal);
    // The scenario stops first so no step reaches the simulator while it stops, then the control
    // server, then the simulator.
    scenario.reset();
    control.reset();
    simulator.Stop();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const Arguments args = Parse(argc, argv);
    // Signals are taken by sigwait in the main thread; every thread started later inherits
    // the mask, so none of them is interrupted.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a connection the client has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    RaiseFileLimit();
    try {
        // Errors thrown while running, such as a failed bind or TLS start, end with status 1.
        return Run(args, signals);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zlk-devsim: %s\n", error.what());
        return 1;
    }
}
