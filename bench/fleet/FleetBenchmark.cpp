// The engine watching a fleet of simulated devices: how late the status polls come against
// the check period, what a poll costs in CPU, and what a device costs in resident memory; and
// how long the fleet's workspace takes to load (open, parse, registry, workers started) and to
// unload after the run.
//
// The simulator runs in a child process, so the figures are the engine's own (with libcurl).
// Usage: zlk_bench_fleet [--seconds S] [--period P] [--sizes 100,1000,3000,10000]

#include "devsim/DeviceSimulator.h"
#include "engine/DeviceListFile.h"
#include "engine/DeviceRegistry.h"
#include "engine/PasswordScrambling.h"
#include "engine/WebDeviceProtocol.h"
#include "sectionfile/ConfigFile.h"
#include "webproto/CZLKInetSession.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zlk {
namespace {

using Clock = std::chrono::steady_clock;

// Run length per fleet in seconds, the check period in seconds, and the fleet sizes; Parse
// overrides them.
struct Options {
    int seconds = 120;
    int period = 20;
    std::vector<int> sizes = {100, 1000, 3000, 10000};
};

// Records when each poll of each device starts; each device's list is written only by that
// device's worker and read after every worker has ended.
class TimingProtocol : public DeviceProtocol {
public:
    // Wraps another protocol and forwards every call. `target.devid` indexes the per-device lists
    // without a check, so it must lie in [0, devices).
    TimingProtocol(std::shared_ptr<DeviceProtocol> inner, std::size_t devices)
        : inner_(std::move(inner)), starts_(devices), failures_(devices, 0) {}

    std::shared_ptr<StopSignal> MakeStopSignal() override { return inner_->MakeStopSignal(); }
    ExchangeResult QueryStatus(const DeviceTarget& target, const ExchangeOptions& options,
                               StopSignal& stop, const ExchangeHooks& hooks,
                               DeviceStatus& status) override {
        auto index = static_cast<std::size_t>(target.devid);
        // Stamped before the inner query, so each time point is when a poll began, not when it was
        // answered.
        starts_[index].push_back(Clock::now());
        ExchangeResult result = inner_->QueryStatus(target, options, stop, hooks, status);
        // A device's failure count is touched only by its own worker and needs no lock; the reason
        // map is shared by all workers and is locked.
        if (!result.result && !stopping_.load()) {
            ++failures_[index];
            std::lock_guard lock(reasonsMutex_);
            ++reasons_[result.info];
        }
        return result;
    }
    // Board and logo actions pass through untimed.
    ExchangeResult DoBoardAction(const DeviceTarget& target, DeviceAction action,
                                 const std::string& file, const std::string& extra,
                                 const ExchangeOptions& options, StopSignal& stop,
                                 const ExchangeHooks& hooks) override {
        return inner_->DoBoardAction(target, action, file, extra, options, stop, hooks);
    }
    ExchangeResult DoLogoUploadAction(const DeviceTarget& target, const CompanyDetails& details,
                                      const ExchangeOptions& options, StopSignal& stop,
                                      const ExchangeHooks& hooks) override {
        return inner_->DoLogoUploadAction(target, details, options, stop, hooks);
    }

    // No lock: the lists are read only after every worker has ended, or as an approximate count
    // while the fleet runs.
    const std::vector<std::vector<Clock::time_point>>& Starts() const { return starts_; }
    const std::vector<int>& Failures() const { return failures_; }
    // Polls cut by the end of the run are not failures of the device.
    void Stopping() { stopping_ = true; }
    // Returns a copy taken under the lock.
    std::map<std::string, int> Reasons() {
        std::lock_guard lock(reasonsMutex_);
        return reasons_;
    }

private:
    std::shared_ptr<DeviceProtocol> inner_;
    std::vector<std::vector<Clock::time_point>> starts_;
    std::vector<int> failures_;
    // Atomic because the main thread sets it while workers read it.
    std::atomic<bool> stopping_{false};
    std::mutex reasonsMutex_;
    std::map<std::string, int> reasons_;
};

// Returns the number after `key` in /proc/self/status, or 0 when the key is missing; it serves
// both VmRSS (in kB) and Threads (a plain count, e.g. "Threads: 42" gives 42).
long StatusKib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
        }
    }
    return 0;
}

// User plus system time of every thread in the process: workers, libcurl and this thread together.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Nearest rank on a sorted copy: with 5 values, p 0.99 gives rank 0.99*4+0.5=4.46, so 4, the
// largest; p 0.5 gives 2.5, so 2, the middle. Empty input gives 0.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(rank, values.size() - 1)];
}

// Starts the simulator in a child process; returns its ports. The child serves until the
// pipe to it closes.
std::vector<std::uint16_t> StartSimulator(int devices, pid_t& child, int& keepAlive) {
    int ports[2];
    int alive[2];
    if (pipe(ports) != 0 || pipe(alive) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    child = fork();
    // In the child, closing its copy of the keep-alive write end is needed: otherwise its own copy
    // would keep the read below from ever seeing end of file.
    if (child == 0) {
        close(ports[0]);
        close(alive[1]);
        devsim::RaiseFileLimit();
        devsim::DeviceSimulator::Options options;
        options.maxRecords = 0;
        options.rawBodyLimit = 0;
        options.workerThreads = 1;
        devsim::DeviceSimulator sim(options);
        sim.AddDevices(static_cast<std::size_t>(devices));
        for (int i = 0; i < devices; ++i) {
            std::uint16_t port = sim.Port(static_cast<std::size_t>(i));
            if (write(ports[1], &port, sizeof port) != sizeof port) {
                _exit(1);
            }
        }
        close(ports[1]);
        char byte = 0;
        while (read(alive[0], &byte, 1) > 0) {
        }
        sim.Stop();
        // _exit keeps the forked child from running the parent's exit handlers or flushing stdio
        // buffers it inherited.
        _exit(0);
    }
    close(ports[1]);
    close(alive[0]);
    // The caller's write end; closing it makes the child stop its simulator and exit.
    keepAlive = alive[1];
    // result[i] is device i's port.
    std::vector<std::uint16_t> result(static_cast<std::size_t>(devices));
    for (auto& port : result) {
        if (read(ports[0], &port, sizeof port) != sizeof port) {
            std::fprintf(stderr, "simulator did not start\n");
            std::exit(1);
        }
    }
    close(ports[0]);
    return result;
}

// One table line: lateness p50, p99 and max in ms, CPU per poll in seconds (printed in ms),
// resident memory per device in KiB, and load and unload wall and CPU times in ms.
struct Row {
    int devices = 0;
    std::size_t polls = 0;
    int failed = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    double cpuPerPoll = 0;
    double rssPerDeviceKib = 0;
    double loadMs = 0;
    double unloadMs = 0;
    double loadCpuMs = 0;   // the loading thread's own processor time: what the machine's load
    double unloadCpuMs = 0; // does not change

    // The highest Threads count sampled once a second during the run.
    long threadsPeak = 0;
    double contextSwitchesPerPoll = 0;
};

// The fleet as a workspace file: one plain HTTP device per simulated port.
std::string WriteWorkspace(const std::vector<std::uint16_t>& ports) {
    // mkdtemp replaces the XXXXXX in place, so `pattern` names the new folder afterwards.
    char pattern[] = "/tmp/zlk-bench-fleet-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    const std::string path = std::string(pattern) + "/fleet.zlk";
    ConfigFile file(path, true, DeviceListSyntax());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // One section per port, in port order, so section i describes device "sim-i" on ports[i];
        // the password is written in its scrambled form.
        file.AddSection("");
        file.SetValue("name", "sim-" + std::to_string(i));
        file.SetValue("group", "bench");
        file.SetValue("address", "127.0.0.1");
        file.SetValue("secure", "0");
        file.SetValue("port", std::to_string(ports[i]));
        file.SetValue("sport", "443");
        file.SetValue("username", "admin");
        file.SetValue("password", ScramblePassword("admin"));
        file.SetValue("sel", "1");
        file.SetValue("descr", "");
        file.SetValue("sendmail", "0");
    }
    file.Save();
    return path;
}

// Removes the file, then the folder mkdtemp made; rmdir succeeds only if the folder is then empty.
void RemoveWorkspace(const std::string& path) {
    std::remove(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
}

// Voluntary plus involuntary context switches of the whole process.
long ContextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// CPU time of the calling thread only, so load and unload figures leave out the workers' work.
double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class NullEvents : public EngineEvents {
public:
    void DeviceChanged(int, unsigned, std::uint64_t) override {}
    void DeviceChangedNow(int, unsigned) override {}
    void AddLogPaneLine(const std::string&, LogPaneKind) override {}
};

// The simulator starts first because the workspace needs its ports. The registry lives in an inner
// scope so that its workers have ended before the timing lists are read in full, and the simulator
// is stopped last.
Row Run(int devices, const Options& options) {
    pid_t child = 0;
    int keepAlive = -1;
    std::vector<std::uint16_t> ports = StartSimulator(devices, child, keepAlive);

    auto session = std::make_shared<CZLKInetSession>();
    AppSettings settings;
    // The check period goes to pingTimeout and is also the interval lateness is measured against.
    settings.pingTimeout = options.period;
    auto timing = std::make_shared<TimingProtocol>(std::make_shared<WebDeviceProtocol>(session),
                                                   static_cast<std::size_t>(devices));
    Row row;
    row.devices = devices;
    const std::string workspace = WriteWorkspace(ports);
    {
        DeviceRegistry registry(std::make_shared<NullEvents>(), timing,
                                std::make_shared<SharedSettings>(settings));
        // Baselines are taken after the registry is built and before loading, so the memory delta
        // covers the loaded devices and whatever their polls allocated during the run.
        const long rssBefore = StatusKib("VmRSS:");
        const double cpuBefore = CpuSeconds();
        const long switchesBefore = ContextSwitches();
        const auto loadStart = Clock::now();
        const double loadCpuStart = ThreadCpuMs();
        if (!LoadFromFile(registry, workspace)) {
            std::fprintf(stderr, "cannot load %s\n", workspace.c_str());
            std::exit(1);
        }
        row.loadMs = MillisecondsSince(loadStart);
        row.loadCpuMs = ThreadCpuMs() - loadCpuStart;
        // Whole-second sleeps; the thread peak is the largest of these samples only.
        for (int second = 0; second < options.seconds; ++second) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            row.threadsPeak = std::max(row.threadsPeak, StatusKib("Threads:"));
        }
        const double cpu = CpuSeconds() - cpuBefore;
        // For example, 640,000 KiB of growth over 10,000 devices gives 64 KiB per device.
        row.rssPerDeviceKib =
            static_cast<double>(StatusKib("VmRSS:") - rssBefore) / static_cast<double>(devices);
        std::size_t polls = 0;
        for (const auto& starts : timing->Starts()) {
            polls += starts.size(); // read while running: a count, good enough for the rate
        }
        // With no polls the rates are 0 instead of a division by zero.
        row.cpuPerPoll = polls > 0 ? cpu / static_cast<double>(polls) : 0;
        row.contextSwitchesPerPoll = polls > 0
                                         ? static_cast<double>(ContextSwitches() - switchesBefore) /
                                               static_cast<double>(polls)
                                         : 0;
        // Set before Unload, so polls cut short by the unload are not counted as failures.
        timing->Stopping();
        const auto unloadStart = Clock::now();
        const double unloadCpuStart = ThreadCpuMs();
        // Timed on this thread, including the wait for the workers to stop.
        registry.Unload();
        row.unloadMs = MillisecondsSince(unloadStart);
        row.unloadCpuMs = ThreadCpuMs() - unloadCpuStart;
    }
    RemoveWorkspace(workspace);
    // Every worker has ended: the timing lists are stable now.
    std::vector<double> lateness;
    for (std::size_t d = 0; d < timing->Starts().size(); ++d) {
        const auto& starts = timing->Starts()[d];
        row.polls += starts.size();
        row.failed += timing->Failures()[d];
        // Each interval between consecutive poll starts minus the period: 20,350 ms with a 20 s
        // period is 350 ms late, and an early poll is negative. A device's first poll has no
        // interval, so a device with one poll adds none.
        for (std::size_t k = 1; k < starts.size(); ++k) {
            double interval =
                std::chrono::duration<double, std::milli>(starts[k] - starts[k - 1]).count();
            lateness.push_back(interval - options.period * 1000.0);
        }
    }
    // Failure reasons go to stderr, keeping the table on stdout intact.
    for (const auto& [reason, count] : timing->Reasons()) {
        std::fprintf(stderr, "  %d devices: %d failed polls: %s\n", devices, count, reason.c_str());
    }
    row.p50 = Percentile(lateness, 0.50);
    row.p99 = Percentile(lateness, 0.99);
    row.max = lateness.empty() ? 0 : *std::max_element(lateness.begin(), lateness.end());

    // Ends the child's read loop so it stops its simulator and exits; waitpid then reaps it.
    close(keepAlive);
    int status = 0;
    waitpid(child, &status, 0);
    return row;
}

// An exchange in flight holds three descriptors (its socket and libcurl's wake-up pair), and
// the simulator one listener per device: 10,000 devices polled at once need more than 20,000.
// Raising the hard limit needs CAP_SYS_RESOURCE; without it the limit stays, and polls beyond
// it fail to connect (counted as failed). The simulator child inherits the limit.
void RaiseDescriptorLimit(rlim_t wanted) {
    // Acts only when the hard limit is below `wanted`, then sets the soft and hard limits both; a
    // failed setrlimit is ignored.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max < wanted) {
        limit.rlim_cur = wanted;
        limit.rlim_max = wanted;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Reads key/value pairs. An unknown key is skipped with its value, and a trailing key without a
// value is ignored. "--sizes 100,3000" yields 100 and 3000; a trailing comma adds nothing, and an
// empty list leaves no fleet to run.
Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        std::string value = argv[i + 1];
        if (key == "--seconds") {
            options.seconds = std::stoi(value);
        } else if (key == "--period") {
            options.period = std::stoi(value);
        } else if (key == "--sizes") {
            options.sizes.clear();
            for (std::size_t at = 0; at < value.size();) {
                std::size_t comma = value.find(',', at);
                options.sizes.push_back(std::stoi(value.substr(at, comma - at)));
                at = comma == std::string::npos ? value.size() : comma + 1;
            }
        }
    }
    return options;
}

} // namespace
} // namespace zlk

int main(int argc, char** argv) {
    using namespace zlk;
    Options options = Parse(argc, argv);
    // Raised before any simulator is forked, so every child inherits the limit.
    RaiseDescriptorLimit(65536);
    devsim::RaiseFileLimit();
    std::printf("Fleet of simulated HTTP devices, check period %d s, %d s per fleet\n",
                options.period, options.seconds);
    std::printf("Targets at 3000 and 10000 devices: p99 lateness < 1000 ms, < 64 KiB resident "
                "per device; load and unload of 10000 < 1000 ms each\n\n");
    // Column headings in the same order as the row printf below.
    std::printf("%8s %8s %7s %12s %12s %12s %14s %14s %9s %9s %9s %9s %8s %12s\n", "devices",
                "polls", "failed", "late_p50_ms", "late_p99_ms", "late_max_ms", "cpu_ms_per_poll",
                "rss_kib_per_dev", "load_ms", "load_cpu", "unload_ms", "unld_cpu", "threads",
                "ctxsw_per_poll");
    std::vector<Row> rows;
    for (int devices : options.sizes) {
        Row row = Run(devices, options);
        rows.push_back(row);
        std::printf(
            "%8d %8zu %7d %12.1f %12.1f %12.1f %14.3f %14.1f %9.1f %9.1f %9.1f %9.1f %8ld %12.1f\n",
            row.devices, row.polls, row.failed, row.p50, row.p99, row.max, row.cpuPerPoll * 1000.0,
            row.rssPerDeviceKib, row.loadMs, row.loadCpuMs, row.unloadMs, row.unloadCpuMs,
            row.threadsPeak, row.contextSwitchesPerPoll);
        // Each row is flushed as it finishes, since a fleet can take minutes and output may be
        // piped.
        std::fflush(stdout);
    }
    // Figure lines come only for the sizes 3000 and 10000, and only if --sizes includes them.
    for (const Row& row : rows) {
        if (row.devices == 3000) {
            std::printf("figure fleet3000_p99_lateness_ms %.1f ms\n", row.p99);
            std::printf("figure fleet3000_rss_per_device_kib %.1f KiB\n", row.rssPerDeviceKib);
        }
        if (row.devices == 10000) {
            std::printf("figure fleet10000_p99_lateness_ms %.1f ms\n", row.p99);
            std::printf("figure fleet10000_rss_per_device_kib %.1f KiB\n", row.rssPerDeviceKib);
            std::printf("figure fleet10000_cpu_ms_per_poll %.3f ms\n", row.cpuPerPoll * 1000.0);
            std::printf("figure load_10000_ms %.1f ms\n", row.loadMs);
            std::printf("figure unload_10000_ms %.1f ms\n", row.unloadMs);
        }
    }
    return 0;
}
