// The console's GUI thread under a large fleet, with the engine's scripted protocol (no
// network) and a real QTableView on the offscreen platform:
//   - opening a 5,000-device workspace until every row is in the sorted view, loaded in one
//     block, against the rows arriving one by one into the sorted proxy;
//   - the GUI thread's CPU time per device state change, with the list sorted by Status,
//     events drained in batches and merged, against a full re-sort per event;
//   - 1,000 log pane lines drained into a full pane sorted by Date.
// Usage: zlk_bench_gui [--devices N] [--rounds R]

#include "BenchSupport.h"
#include "engine/DeviceListFile.h"
#include "engine/DeviceRegistry.h"
#include "engine/ScriptedProtocol.h"
#include "models/DeviceListModel.h"
#include "models/DeviceSortProxy.h"
#include "models/EngineEventQueue.h"
#include "models/LogPaneModel.h"
#include "models/LogPaneSortProxy.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace zlk {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of the calling thread: what the GUI thread itself spends, whatever the workers do
// to the wall clock on a shared machine.
double ThreadCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

struct Options {
    int devices = 5000;
    int rounds = 4;
    int naiveDevices = 500; // devices refreshed for the naive baseline: it is slow
    bool view = true;       // --no-view: the models and proxies alone
};

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-view") == 0) {
            options.view = false;
            continue;
        }
        if (i + 1 >= argc) {
            break;
        }
        if (std::strcmp(argv[i], "--devices") == 0) {
            options.devices = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            options.rounds = std::atoi(argv[i + 1]);
        }
        ++i;
    }
    return options;
}

class NullEvents : public EngineEvents {
public:
    void DeviceChanged(int, unsigned, std::uint64_t) override {}
    void DeviceChangedNow(int, unsigned) override {}
    void AddLogPaneLine(const std::string&, LogPaneKind) override {}
};

// The engine's sink for this benchmark: counts state changes and hands every event either to
// the console's queue or, for the baseline, to a plain list drained one event at a time.
class BenchEvents : public EngineEvents {
public:
    explicit BenchEvents(std::shared_ptr<EngineEventQueue> queue) : queue_(std::move(queue)) {}

    std::atomic<bool> naive{false};
    std::atomic<long> stateChanges{0};

    void DeviceChanged(int devid, unsigned mask, std::uint64_t generation) override {
        if ((mask & ChangeMask::kState) != 0) {
            ++stateChanges;
        }
        if (naive) {
            std::lock_guard lock(mutex_);
            naiveEvents_.push_back({devid, mask});
            return;
        }
        queue_->DeviceChanged(devid, mask, generation);
    }
    void DeviceChangedNow(int devid, unsigned mask) override {
        queue_->DeviceChangedNow(devid, mask);
    }
    void AddLogPaneLine(const std::string& text, LogPaneKind kind) override {
        queue_->AddLogPaneLine(text, kind);
    }
    void RequestFinished(const RequestReport& report) override { queue_->RequestFinished(report); }
    void BusyChanged(int devid, std::uint64_t generation, bool busy) override {
        queue_->BusyChanged(devid, generation, busy);
    }

    // The naive GUI: every event on its own, each followed by a full re-sort.
    long DrainNaive(DeviceListModel& model, QSortFilterProxyModel& proxy) {
        std::deque<std::pair<int, unsigned>> events;
        {
            std::lock_guard lock(mutex_);
            events.swap(naiveEvents_);
        }
        for (const auto& [devid, mask] : events) {
            model.UpdateBoardInfo(devid, mask);
            // With dynamic sorting off, sort() always sorts every row again.
            proxy.sort(proxy.sortColumn(), proxy.sortOrder());
        }
        return static_cast<long>(events.size());
    }

private:
    std::shared_ptr<EngineEventQueue> queue_;
    std::mutex mutex_;
    std::deque<std::pair<int, unsigned>> naiveEvents_;
};

std::string WriteWorkspace(const std::filesystem::path& folder, int count,
                           const std::shared_ptr<DeviceProtocol>& protocol,
                           const std::shared_ptr<SharedSettings>& settings) {
    DeviceRegistry writer(std::make_shared<NullEvents>(), protocol, settings);
    for (int i = 0; i < count; ++i) {
        DeviceFields fields;
        fields.name = "device-" + std::to_string(i);
        fields.group = "group-" + std::to_string(i % 17);
        fields.address = "127.0.0.1";
        fields.port = std::to_string(8000 + i % 1000);
        fields.sport = "443";
        fields.username = "admin";
        fields.password = "secret";
        fields.secure = i % 3 == 0;
        fields.sel = i % 2 == 0;
        writer.AddBoard(fields);
    }
    const std::string path = (folder / "fleet.zlk").string();
    if (!SaveToFile(writer, path)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    return path;
}

// Turns the event loop until `done`; returns the GUI thread's CPU time spent in the turns.
template <class Done> double TurnUntil(Done done, std::chrono::seconds limit) {
    double cpu = 0;
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "time-out\n");
            std::exit(1);
        }
        const double start = ThreadCpuUs();
        QCoreApplication::processEvents();
        cpu += ThreadCpuUs() - start;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cpu;
}

void RefreshAll(DeviceRegistry& registry, int count) {
    for (int devid = 0; devid < count; ++devid) {
        if (LockedDevice board = registry.GetBoard(devid)) {
            board->Refresh();
        }
    }
}

int Run(const Options& options) {
    char folderName[] = "/tmp/zlk-bench-gui-XXXXXX";
    if (::mkdtemp(folderName) == nullptr) {
        return 1;
    }
    const std::filesystem::path folder = folderName;

    AppSettings initial;
    initial.pingTimeout = 100000; // polls only when the benchmark asks
    initial.backupFolder = (folder / "backup").string() + "/";
    auto settings = std::make_shared<SharedSettings>(initial);
    auto protocol = std::make_shared<test::ScriptedProtocol>();
    const std::string path = WriteWorkspace(folder, options.devices, protocol, settings);

    auto queue = EngineEventQueue::Create();
    auto events = std::make_shared<BenchEvents>(queue);
    DeviceRegistry registry(events, protocol, settings);
    DeviceListModel devices(registry);
    DeviceSortProxy proxy;
    proxy.setSourceModel(&devices);
    proxy.sort(DeviceListModel::StatusColumn, Qt::AscendingOrder);
    LogPaneModel log;
    LogPaneSortProxy logProxy;
    logProxy.setSourceModel(&log);
    logProxy.sort(LogPaneModel::DateColumn, Qt::AscendingOrder);
    queue->Attach(&devices, &log);

    QTableView view;
    view.setModel(&proxy);
    view.setSortingEnabled(true);
    view.horizontalHeader()->setSortIndicator(DeviceListModel::StatusColumn, Qt::AscendingOrder);
    view.resize(1280, 800);
    if (options.view) {
        view.show();
    } else {
        view.setModel(nullptr);
    }
    QCoreApplication::processEvents();
    const auto shown = [&] { return proxy.rowCount() == options.devices; };

    // Opening: as the console does (one block, sorted once), and the naive way (rows arrive
    // one by one into the sorted proxy and view). Best of three each, alternating.
    struct Open {
        double wallMs = 1e12;
        double guiCpuMs = 1e12;
    };
    auto open = [&](bool block, Open& best) {
        queue->Detach();
        registry.Unload();
        devices.Clear();
        log.Clear();
        queue->Attach(&devices, &log);
        events->stateChanges = 0;
        const double cpuStart = ThreadCpuUs();
        const auto start = Clock::now();
        if (block) {
            devices.BeginLoad();
        }
        const LoadResult loaded = LoadFromFile(registry, path);
        if (block) {
            devices.EndLoad();
        }
        QCoreApplication::processEvents();
        if (!loaded) {
            std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), loaded.message.c_str());
            std::exit(1);
        }
        best.wallMs = std::min(best.wallMs, Ms(Clock::now() - start));
        best.guiCpuMs = std::min(best.guiCpuMs, (ThreadCpuUs() - cpuStart) / 1000.0);
        if (!shown()) {
            std::fprintf(stderr, "open showed %d rows\n", proxy.rowCount());
            std::exit(1);
        }
        // Every device's first poll, before the next step.
        TurnUntil([&] { return events->stateChanges >= options.devices && queue->Pending() == 0; },
                  std::chrono::seconds(120));
    };
    Open blockOpen;
    Open naiveOpen;
    for (int i = 0; i < 3; ++i) {
        open(false, naiveOpen);
        open(true, blockOpen);
    }
    const double openMs = blockOpen.wallMs;
    std::printf("open %d devices until all rows are shown: in one block %.1f ms (GUI thread CPU "
                "%.1f ms), row by row %.1f ms (%.1f ms)\n",
                options.devices, blockOpen.wallMs, blockOpen.guiCpuMs, naiveOpen.wallMs,
                naiveOpen.guiCpuMs);

    // State changes: every refresh makes a device Unavailable and its poll Available again.
    // The refreshes are spread over the event-loop turns, kSlice devices a turn, so the
    // drains see batches of the size a busy fleet makes, not one batch of everything.
    constexpr int kSlice = 50;
    // One event-loop turn: the drain (models, proxy and the view's reactions to their
    // signals) is timed; painting is not, as it happens once per frame, not per event.
    double paintUs = 0;
    long turns = 0;
    auto Turn = [&] {
        const double drainStart = ThreadCpuUs();
        queue->Drain();
        const double drainUs = ThreadCpuUs() - drainStart;
        QCoreApplication::processEvents();
        paintUs += ThreadCpuUs() - drainStart - drainUs;
        ++turns;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return drainUs;
    };
    long drained = 0;
    QObject::connect(queue.get(), &EngineEventQueue::drained, [&] { ++drained; });
    double cpuUs = 0;
    long changes = 0;
    for (int round = 0; round < options.rounds; ++round) {
        const long before = events->stateChanges;
        const long target = before + 2L * options.devices;
        for (int first = 0; first < options.devices; first += kSlice) {
            for (int devid = first; devid < std::min(first + kSlice, options.devices); ++devid) {
                if (LockedDevice board = registry.GetBoard(devid)) {
                    board->Refresh();
                }
            }
            cpuUs += Turn();
        }
        while (events->stateChanges < target || queue->Pending() > 0) {
            cpuUs += Turn();
        }
        changes += events->stateChanges - before;
    }
    const double oursUs = cpuUs / static_cast<double>(changes);
    std::printf("state changes: %ld in %ld drains, %.2f us GUI-thread CPU per change; "
                "painting and the rest of the turn %.2f ms per turn\n",
                changes, drained, oursUs, paintUs / 1000.0 / static_cast<double>(turns));

    // The baseline: the same refreshes on fewer devices (it is slow), each event on its own
    // with a full re-sort of the 5,000 rows.
    events->naive = true;
    proxy.setDynamicSortFilter(false);
    const long naiveBefore = events->stateChanges;
    const long naiveTarget = naiveBefore + 2L * options.naiveDevices;
    long naiveHandled = 0;
    double naiveCpuUs = 0;
    RefreshAll(registry, options.naiveDevices);
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    while (naiveHandled < naiveTarget - naiveBefore && Clock::now() < deadline) {
        const double cpuStart = ThreadCpuUs();
        naiveHandled += events->DrainNaive(devices, proxy);
        naiveCpuUs += ThreadCpuUs() - cpuStart;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double naiveUs = naiveCpuUs / static_cast<double>(std::max(naiveHandled, 1L));
    std::printf("naive full re-sort per event: %ld changes, %.2f us GUI-thread CPU per change "
                "(%.0f x ours)\n",
                naiveHandled, naiveUs, naiveUs / oursUs);
    events->naive = false;
    proxy.setDynamicSortFilter(true);

    // Log pane: 1,000 lines queued by a worker, drained into a full pane sorted by Date.
    std::vector<LogPaneLine> filler(LogPaneModel::kMaxRows, {0, "12/12/26 22:00:00", "filler"});
    log.AppendBatch(filler);
    QCoreApplication::processEvents();
    double logMs = 1e9;
    for (int run = 0; run < 5; ++run) {
        std::thread worker([&] {
            for (int i = 0; i < 1000; ++i) {
                queue->AddLogPaneLine("device-" + std::to_string(i) +
                                          ": Status changed to \"Available\"",
                                      LogPaneKind::Info);
            }
        });
        worker.join();
        const auto begin = Clock::now();
        queue->Drain();
        QCoreApplication::processEvents();
        logMs = std::min(logMs, Ms(Clock::now() - begin));
    }
    if (log.rowCount() != LogPaneModel::kMaxRows ||
        !log.index(LogPaneModel::kMaxRows - 1, 2).data().toString().startsWith("device-999")) {
        std::fprintf(stderr, "log pane lines missing\n");
        return 1;
    }
    std::printf("log pane: 1000 lines drained into a full pane: %.2f ms\n", logMs);

    queue->Detach();
    registry.Unload();
    std::filesystem::remove_all(folder);

    bench::PrintFigure("gui_state_change_us", oursUs, "us");
    bench::PrintFigure("gui_open_5000_ms", openMs, "ms");
    bench::PrintFigure("log_pane_1000_ms", logMs, "ms");
    return 0;
}

} // namespace
} // namespace zlk

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return zlk::Run(zlk::Parse(argc, argv));
}
