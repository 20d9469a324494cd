// Opening, walking and saving a workspace of 10,000 devices, against merely reading the same
// file into memory. Ends with "figure parse_vs_read_ratio <parse MB/s over read MB/s> x".

#include "sectionfile/ConfigFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The machine is shared: the CPU time of this thread (user and kernel) is what the work costs,
// and other processes do not inflate it the way they inflate the wall clock.
double CpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

constexpr int kDevices = 10000;
constexpr int kRuns = 25;

const char* const kKeys[] = {"name",     "group",    "address",  "secure",   "port",
                             "sport",    "username", "password", "sel",      "descr",
                             "sendmail", "model",    "serial",   "firmware", "location"};

zlk::SectionSyntax DeviceListSyntax() {
    return {"section", "{\n", "}\n", "=", "#", ""};
}

std::string Hex(unsigned seed, int digits) {
    std::string out;
    for (int i = 0; i < digits; ++i) {
        seed = seed * 1103515245U + 12345U;
        out.push_back("0123456789abcdef"[(seed >> 16) & 15U]);
    }
    return out;
}

// The value of key number `key` (in kKeys) for one device.
std::string ValueOf(std::size_t key, int device) {
    const std::string n = std::to_string(device);
    const auto mod = [device](int m) { return std::to_string(device % m); };
    switch (key) {
    case 0:
        return "PBX " + n + " Building " + mod(37);
    case 1:
        return "Region " + mod(12);
    case 2:
        return "10." + std::to_string(device / 65536) + "." + std::to_string(device / 256 % 256) +
               "." + mod(256);
    case 3:
    case 8:
        return device % 3 == 0 ? "0" : "1";
    case 4:
        return "80";
    case 5:
        return "443";
    case 6:
        return "admin";
    case 7:
        return Hex(static_cast<unsigned>(device), 32);
    case 9:
        return "Main switchboard, floor " + mod(9) + ", rack B";
    case 10:
        return device % 2 == 0 ? "1" : "0";
    case 11:
        return device % 2 == 0 ? "JT-Tavrel 6000" : "JT-Tavrel VG-8";
    case 12:
        return "SN" + Hex(static_cast<unsigned>(device) * 7U, 12);
    case 13:
        return "3." + mod(5) + ".17";
    default:
        return "Site " + mod(250) + ", Street " + mod(90);
    }
}

double Median(std::vector<double> seconds) {
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

template <typename F> double Time(F&& run) {
    const double start = CpuSeconds();
    run();
    return CpuSeconds() - start;
}

// The baseline: the same file read into one new buffer, nothing else.
std::size_t ReadOnly(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    ::fstat(fd, &info);
    const auto size = static_cast<std::size_t>(info.st_size);
    auto buffer = std::make_unique_for_overwrite<char[]>(size + 1);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer.get() + got, size - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got + static_cast<unsigned char>(buffer[got / 2]);
}

std::size_t Walk(zlk::ConfigFile& file) {
    std::size_t bytes = 0;
    file.ResetSections();
    while (file.NextSection()) {
        for (const char* key : kKeys) {
            bytes += file.FindValue(key).value_or("").size();
        }
    }
    return bytes;
}

} // namespace

int main() {
    char pattern[] = "/tmp/zlk-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        return 1;
    }
    const std::string path = std::string(pattern) + "/workspace.zlk";

    const double build = Time([&] {
        zlk::ConfigFile file(path, true, DeviceListSyntax());
        file.Clear();
        for (int device = 0; device < kDevices; ++device) {
            file.AddSection("");
            for (std::size_t key = 0; key < std::size(kKeys); ++key) {
                file.SetValue(kKeys[key], ValueOf(key, device));
            }
        }
        file.Save();
    });
    const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::printf("workspace: %d devices, %zu entries each, %.2f MB (built and saved in %.1f ms)\n",
                kDevices, std::size(kKeys), megabytes, build * 1e3);

    std::vector<double> reads;
    std::vector<double> opens;
    std::vector<double> walks;
    std::size_t sink = 0;
    for (int run = 0; run < kRuns; ++run) {
        // Interleaved, so that both see the same cache and machine load.
        reads.push_back(Time([&] { sink += ReadOnly(path); }));
        std::unique_ptr<zlk::ConfigFile> file;
        opens.push_back(Time(
            [&] { file = std::make_unique<zlk::ConfigFile>(path, false, DeviceListSyntax()); }));
        walks.push_back(Time([&] { sink += Walk(*file); }));
    }
    zlk::ConfigFile file(path, false, DeviceListSyntax());
    file.ResetSections();
    while (file.NextSection()) {
        file.SetValue("firmware", "4.0.1");
    }
    const double save = Time([&] { file.Save(); });

    const double readSpeed = megabytes / Median(reads);
    const double parseSpeed = megabytes / Median(opens);
    // Each read ran right before its open; the ratio of each pair cancels slow drifts of the
    // machine's load, so the figure is the median of those ratios.
    std::vector<double> ratios;
    for (int run = 0; run < kRuns; ++run) {
        ratios.push_back(reads[run] / opens[run]);
    }
    std::printf("%-34s %10s %10s\n", "median of 25 runs, CPU time", "ms", "MB/s");
    std::printf("%-34s %10.2f %10.0f\n", "read into memory (baseline)", Median(reads) * 1e3,
                readSpeed);
    std::printf("%-34s %10.2f %10.0f\n", "open: lock, read, parse", Median(opens) * 1e3,
                parseSpeed);
    std::printf("%-34s %10.2f %10.0f\n", "walk: 15 values of every section", Median(walks) * 1e3,
                megabytes / Median(walks));
    std::printf("%-34s %10.2f %10.0f\n", "save after 10,000 changes (fsync)", save * 1e3,
                megabytes / save);
    std::printf("(checksum %zu)\n", sink);
    std::filesystem::remove_all(pattern);
    std::printf("figure parse_vs_read_ratio %.2f x\n", Median(ratios));
    return 0;
}
