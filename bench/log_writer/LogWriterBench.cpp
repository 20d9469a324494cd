// Lines per second of the application log (stamp, format, write, flush per line), side by side
// with the same lines written by fprintf + fflush and, where available, by spdlog flushing on
// every line. Each round runs every writer once; the best round of each counts.

#include "BenchSupport.h"
#include "log/LogManager.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#ifdef ZLK_BENCH_SPDLOG
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

namespace fs = std::filesystem;
// Each writer writes this many lines per run, so lines/s is kLines over the best time; a best of
// 0.5 s gives 400000 lines/s.
constexpr int kLines = 200000;
// Every writer runs once per round, and only its fastest of the five runs is kept.
constexpr int kRounds = 5;

// The directory is removed first, so each round logs into a new file instead of appending to the
// previous round's. The logger is destroyed at the end of the function, inside the timed span.
void OursRun(const fs::path& dir) {
    fs::remove_all(dir);
    zlk::LogManager log((dir / "zlk.log").string());
    for (int i = 0; i < kLines; ++i) {
        // The devid cycles through 0..2999 and retval alternates between 0 and 1, so the formatted
        // numbers change from line to line.
        log.Log("DoBoardAction. Exiting: devid:%d. retval:%d (info:%s).", i % 3000, i & 1,
                "Server returned response with 500 status code.");
    }
}

void FprintfRun(const fs::path& dir) {
    fs::remove_all(dir);
    // The directory is made here because fopen does not create missing directories.
    fs::create_directories(dir);
    // Binary append mode, so the "\r\n" below reaches the file as written.
    std::FILE* f = std::fopen((dir / "plain.log").c_str(), "ab");
    for (int i = 0; i < kLines; ++i) {
        // The same stamp the log writes, so both sides format a time per line.
        auto now = std::chrono::system_clock::now();
        std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        ::localtime_r(&seconds, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%d %b %H:%M:%S.", &local);
        // The milliseconds within the current second: 1234567 ms since the epoch gives 567, and 5
        // gives 5, printed as "005" by "%03hu".
        auto millis = static_cast<unsigned short>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
            1000);
        std::fprintf(f, "%s%03hu DoBoardAction. Exiting: devid:%d. retval:%d (info:%s).\r\n", stamp,
                     millis, i % 3000, i & 1, "Server returned response with 500 status code.");
        // Flushing after every line matches the per-line flush of the other writers.
        std::fflush(f);
    }
    std::fclose(f);
}

#ifdef ZLK_BENCH_SPDLOG
void SpdlogRun(const fs::path& dir) {
    fs::remove_all(dir);
    auto logger = spdlog::basic_logger_mt("bench", (dir / "spd.log").string());
    logger->set_pattern("%d %b %H:%M:%S.%e %v");
    // Flushes after every message at info level or above, which covers every line written here.
    logger->flush_on(spdlog::level::info);
    for (int i = 0; i < kLines; ++i) {
        logger->info("DoBoardAction. Exiting: devid:{}. retval:{} (info:{}).", i % 3000, i & 1,
                     "Server returned response with 500 status code.");
    }
    // Unregisters the name "bench"; otherwise the next round's basic_logger_mt call would fail on
    // a logger name that already exists.
    spdlog::drop("bench");
}
#endif

} // namespace

int main() {
    // The process id in the name keeps simultaneous runs from sharing a directory.
    fs::path root = fs::temp_directory_path() / ("zlk-bench-log-" + std::to_string(::getpid()));
    // std::map keeps its keys sorted, so each round runs the writers alphabetically
    // ("fprintf+fflush", "spdlog flush_on", "zlk Log") and they print in the same order.
    std::map<std::string, void (*)(const fs::path&)> writers{{"zlk Log", OursRun},
                                                             {"fprintf+fflush", FprintfRun}};
#ifdef ZLK_BENCH_SPDLOG
    writers.emplace("spdlog flush_on", SpdlogRun);
#endif
    std::map<std::string, double> best;
    for (int round = 0; round < kRounds; ++round) {
        for (auto& [name, run] : writers) {
            auto start = std::chrono::steady_clock::now();
            run(root / "w");
            double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!best.contains(name) || seconds < best[name]) {
                best[name] = seconds;
            }
        }
    }
    fs::remove_all(root);

    std::printf("%-18s %12s %14s %10s\n", "writer", "seconds", "lines/s", "vs fprintf");
    // A ratio above 1 means slower than fprintf; a best of 0.6 s against 0.4 s prints 1.50x.
    double baseline = best["fprintf+fflush"];
    for (auto& [name, seconds] : best) {
        std::printf("%-18s %12.3f %14.0f %9.2fx\n", name.c_str(), seconds, kLines / seconds,
                    seconds / baseline);
    }
    zlk::bench::PrintFigure("log_lines_per_second", kLines / best["zlk Log"], "lines/s");
    zlk::bench::PrintFigure("log_vs_fprintf_ratio", best["zlk Log"] / baseline, "x");
    return 0;
}
