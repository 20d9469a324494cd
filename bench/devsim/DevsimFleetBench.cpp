// What a simulated fleet costs: memory (RSS), threads, descriptors and CPU of the device
// simulator for 1,000 and 3,000 devices (a tenth of them on HTTPS).
//   - in process: the library alone, idle;
//   - as the zlk-devsim program: idle, then under two poll rounds of every device (a status
//     query each, as the console polls), with every connection kept open afterwards.
// The poll client is libcurl's multi interface in this process, so it does not count against
// the program's figures.

#include "devsim/DeviceSimulator.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <curl/curl.h>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Declared here because posix_spawn takes the environment explicitly; passing it gives every
// spawned child this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Figures for one process, read from /proc; the in-process run fills it with differences for
// memory, descriptors and CPU, but a total for threads.
struct ProcessFigures {
    double rssMiB = 0;
    int threads = 0;
    int descriptors = 0;
    double cpuSeconds = 0;
};

// Reads three /proc files of `pid`: VmRSS and Threads from status, one count per entry of the fd
// folder, and user plus system CPU ticks from stat.
ProcessFigures Measure(pid_t pid) {
    ProcessFigures figures;
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind at position 0 is a prefix test; stod skips the blanks and stops at the unit, which
        // is kB, so a line "VmRSS: 20480 kB" gives 20 MiB.
        if (line.rfind("VmRSS:", 0) == 0) {
            figures.rssMiB = std::stod(line.substr(6)) / 1024.0;
        } else if (line.rfind("Threads:", 0) == 0) {
            figures.threads = std::stoi(line.substr(8));
        }
    }
    if (DIR* dir = opendir((base + "/fd").c_str())) {
        while (const dirent* entry = readdir(dir)) {
            // Only "." and ".." start with a dot here, so every other entry is one open
            // descriptor.
            figures.descriptors += entry->d_name[0] != '.';
        }
        closedir(dir);
    }
    std::ifstream stat(base + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name is in parentheses and may itself hold spaces or parentheses, so parsing
    // starts after the last ')'; skipping ") " makes the first field read field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    // Counting from field 3, fields 14 and 15 are user and system time in clock ticks; the loop
    // stops reading after field 15.
    for (int i = 3; fields >> field && i <= 15; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::stol(field);
        }
    }
    // For example, 250 ticks at 100 ticks per second gives 2.5 s.
    figures.cpuSeconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return figures;
}

void Print(const char* what, std::size_t devices, const ProcessFigures& f) {
    std::printf("%-34s %5zu devices: RSS %7.1f MiB, %3d threads, %5d descriptors, CPU %.2f s\n",
                what, devices, f.rssMiB, f.threads, f.descriptors, f.cpuSeconds);
}

// The library alone, measured in a fresh process of this program so that memory freed by an
// earlier measurement does not hide what the devices take.
ProcessFigures InProcessChild(std::size_t count) {
    // Taken before the simulator exists, so the subtractions below leave what the devices added;
    // threads are not subtracted and stay a total.
    const ProcessFigures before = Measure(getpid());
    zlk::devsim::DeviceSimulator simulator;
    zlk::devsim::DeviceConfig secure;
    secure.secure = true;
    // Integer division puts a tenth on HTTPS and the rest on plain HTTP: 1,000 gives 100 and 900,
    // and for a count not divisible by ten the remainder goes to plain HTTP, so the total always
    // equals `count`.
    simulator.AddDevices(count / 10, secure);
    simulator.AddDevices(count - count / 10);
    // Measured while `simulator` is still alive; it is destroyed only after the return value has
    // been computed.
    ProcessFigures after = Measure(getpid());
    after.rssMiB -= before.rssMiB;
    after.descriptors -= before.descriptors;
    after.cpuSeconds -= before.cpuSeconds;
    return after;
}

// Starts `args` with its standard output on a pipe; returns the child and the pipe's read end.
std::pair<pid_t, int> SpawnWithOutput(std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the pipe's write end becomes standard output, and the read end is closed so
    // that only the parent reads.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (auto& arg : args) {
        // `args` is taken by value, so these pointers stay valid until posix_spawn has copied
        // them; data() gives the non-const char* that argv needs.
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument must be a path.
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end at once; otherwise reads would never see end of file after
    // the child exits.
    close(out[1]);
    if (failed != 0) {
        close(out[0]);
        throw std::runtime_error("cannot run " + args.front());
    }
    return {pid, out[0]};
}

ProcessFigures InProcess(std::size_t count) {
    // Runs this same binary again in its --in-process mode, so the library is measured in a
    // process with no earlier allocations.
    auto [pid, output] = SpawnWithOutput({"/proc/self/exe", "--in-process", std::to_string(count)});
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    // Reads until end of file, which comes when the child exits and its standard output closes.
    while ((n = read(output, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(output);
    // Reaps the child so it does not stay behind as a zombie.
    waitpid(pid, nullptr, 0);
    ProcessFigures figures;
    // The order of the fields matches the printf of the --in-process branch in main.
    std::istringstream in(text);
    in >> figures.rssMiB >> figures.threads >> figures.descriptors >> figures.cpuSeconds;
    return figures;
}

class Program {
public:
    // Starts the zlk-devsim program at the ZLK_DEVSIM_PROGRAM path with `devices` devices, a tenth
    // of them on HTTPS, and blocks until it reports ready.
    explicit Program(std::size_t devices) {
        auto [pid, output] =
            SpawnWithOutput({ZLK_DEVSIM_PROGRAM, "--devices", std::to_string(devices), "--https",
                             std::to_string(devices / 10), "--list"});
        pid_ = pid;
        ReadUntilReady(output);
        close(output);
    }
    ~Program() {
        // The program is stopped only when the object goes out of scope, so every Measure of its
        // pid must come before that.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    [[nodiscard]] pid_t Pid() const { return pid_; }
    [[nodiscard]] const std::vector<std::string>& Urls() const { return urls_; }

private:
    // Collects output until "ready\n" has arrived and throws if the output ends first. Each
    // "device " line then gives the text after its first space from index 7 on, with the CGI name
    // appended: a line "device A B" gives B followed by hiddenputconf.cgi.
    void ReadUntilReady(int fd) {
        std::string text;
        while (text.find("ready\n") == std::string::npos) {
            char buffer[65536];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                throw std::runtime_error("zlk-devsim ended before it was ready");
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("device ", 0) == 0) {
                urls_.push_back(line.substr(line.find(' ', 7) + 1) + "hiddenputconf.cgi");
            }
        }
    }

    pid_t pid_ = -1;
    std::vector<std::string> urls_;
};

// libcurl write callback: returning exactly size*count tells libcurl that every byte was taken;
// any other value would abort the transfer.
std::size_t Append(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Polls every device once, all at the same time; returns the number of protocol answers.
class Poller {
public:
    // One easy handle per device, built once and reused in every round. The connection cache is
    // sized above the device count so the multi handle can keep every device's connection open
    // between rounds.
    explicit Poller(const std::vector<std::string>& urls)
        : multi_(curl_multi_init()), bodies_(urls.size()) {
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(urls.size() + 16));
        // An empty "Expect:" removes the header libcurl may add to a POST, so no request waits for
        // a 100 Continue.
        headers_ = curl_slist_append(nullptr, "Expect:");
        for (std::size_t i = 0; i < urls.size(); ++i) {
            CURL* easy = curl_easy_init();
            curl_mime* mime = curl_mime_init(easy);
            for (const auto& [name, value] : {std::pair{"username", "admin"},
                                              {"passwd", "admin"},
                                              {"cgiaction", "do_getinfo"}}) {
                curl_mimepart* part = curl_mime_addpart(mime);
                curl_mime_name(part, name);
                curl_mime_data(part, value, CURL_ZERO_TERMINATED);
            }
            curl_easy_setopt(easy, CURLOPT_URL, urls[i].c_str());
            curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_);
            // Verification is off so that the simulator's HTTPS devices are accepted.
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
            // A silent device ends its transfer after 60 s instead of holding the round open.
            curl_easy_setopt(easy, CURLOPT_TIMEOUT, 60L);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Append);
            // Each handle writes into its own string, at the same index as its URL.
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bodies_[i]);
            easies_.push_back(easy);
            mimes_.push_back(mime);
        }
    }
    // Handles are not in the multi handle at this point, because each Round removes them all; the
    // header list is freed last, after every handle that refers to it.
    ~Poller() {
        for (std::size_t i = 0; i < easies_.size(); ++i) {
            curl_easy_cleanup(easies_[i]);
            curl_mime_free(mimes_[i]);
        }
        curl_multi_cleanup(multi_);
        curl_slist_free_all(headers_);
    }
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // A handle can be added again only after it has been removed, which is why every round ends by
    // removing each handle.
    std::size_t Round() {
        for (std::size_t i = 0; i < easies_.size(); ++i) {
            bodies_[i].clear();
            curl_multi_add_handle(multi_, easies_[i]);
        }
        int running = 1;
        while (running > 0) {
            curl_multi_perform(multi_, &running);
            if (running > 0) {
                // Waits up to 1000 ms for socket activity, so the loop does not spin between
                // transfers.
                curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
            }
        }
        std::size_t answered = 0;
        for (std::size_t i = 0; i < easies_.size(); ++i) {
            curl_multi_remove_handle(multi_, easies_[i]);
            // Transfer results are not checked: a failed or timed-out poll leaves a body without
            // the status prefix and is simply not counted.
            answered += bodies_[i].rfind("centralized_management;Software version: ", 0) == 0;
        }
        return answered;
    }

private:
    CURLM* multi_;
    curl_slist* headers_ = nullptr;
    std::vector<CURL*> easies_;
    std::vector<curl_mime*> mimes_;
    // Sized once in the constructor and never resized, so the pointers given to CURLOPT_WRITEDATA
    // stay valid.
    std::vector<std::string> bodies_;
};

} // namespace

int main(int argc, char** argv) {
    // Called first in both modes, so the --in-process child runs it before creating any device.
    zlk::devsim::RaiseFileLimit();
    if (argc == 3 && std::string(argv[1]) == "--in-process") {
        // Child mode: the four numbers printed here are exactly what InProcess parses.
        const ProcessFigures f = InProcessChild(std::stoul(argv[2]));
        std::printf("%f %d %d %f\n", f.rssMiB, f.threads, f.descriptors, f.cpuSeconds);
        return 0;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::vector<std::string> figures;
    // Each size gets its own Program and Poller; at the end of the iteration the Poller is
    // destroyed first, closing its connections before the program is stopped.
    for (const std::size_t count : {std::size_t{1000}, std::size_t{3000}}) {
        const std::string n = std::to_string(count);
        const ProcessFigures library = InProcess(count);
        Print("library in process, idle (delta)", count, library);

        Program program(count);
        // Idle figures come before any poll, so the CPU per round below is measured against them.
        const ProcessFigures idle = Measure(program.Pid());
        Print("zlk-devsim idle", count, idle);
        Poller poller(program.Urls());
        double worstRound = 0;
        // The second round runs on the connections left open by the first.
        for (int round = 1; round <= 2; ++round) {
            const auto start = Clock::now();
            const std::size_t answered = poller.Round();
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            worstRound = std::max(worstRound, seconds);
            std::printf("poll round %d: %zu of %zu answered in %.2f s\n", round, answered, count,
                        seconds);
        }
        const ProcessFigures busy = Measure(program.Pid());
        Print("zlk-devsim after 2 polls, conns open", count, busy);
        figures.push_back("figure devsim_rss_" + n + " " + std::to_string(busy.rssMiB) + " MiB");
        figures.push_back("figure devsim_threads_" + n + " " + std::to_string(busy.threads) +
                          " threads");
        figures.push_back("figure devsim_poll_round_" + n + " " + std::to_string(worstRound) +
                          " s");
        // CPU added between the idle and busy measurements, split over the two rounds: idle 1.0 s
        // and busy 3.4 s give 1.2 s per round.
        figures.push_back("figure devsim_cpu_per_round_" + n + " " +
                          std::to_string((busy.cpuSeconds - idle.cpuSeconds) / 2) + " s");
    }
    // The figure lines are printed together last, after every human-readable line.
    for (const auto& line : figures) {
        std::printf("%s\n", line.c_str());
    }
    curl_global_cleanup();
    return 0;
}
