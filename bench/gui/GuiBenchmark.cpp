// The console's GUI thread under a large fleet, with the engine's scripted protocol (no
// network) and a real QTableView on the offscreen platform:
//   - opening a 5,000-device workspace until every row is in the sorted view, loaded in one
//     block, against the rows arriving one by one into the sorted proxy;
//   - the GUI thread's CPU time per device state change, with the list sorted by Status,
//     events drained in batches and merged, against a full re-sort per event;
//   - 1,000 log pane lines drained into a full pane sorted by Date;
//   - Check all / Uncheck all on every row, and removing 1,000 devices at once;
//   - the longest stall of the GUI thread while a test mail hangs on a silent mail server.
// Usage: zlk_bench_gui [--devices N] [--rounds R]

#include "BenchSupport.h"
#include "SmtpHangStall.h"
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
    void DeviceChanged(int /*devid*/, unsigned /*mask*/, std::uint64_t /*generation*/) override {}
    void DeviceChangedNow(int /*devid*/, unsigned /*mask*/) override {}
    void AddLogPaneLine(const std::string& /*text*/, LogPaneKind /*kind*/) override {}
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
            naiveEvents_.emplace_back(devid, mask);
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
    std::string path = (folder / "fleet.zlk").string();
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

// A temporary folder for the workspace file, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zlk-bench-gui-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "cannot create a temporary folder\n");
            std::exit(1);
        }
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    TempFolder(TempFolder&&) = delete;
    TempFolder& operator=(TempFolder&&) = delete;
    [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

AppSettings BenchSettings(const std::filesystem::path& folder) {
    AppSettings settings;
    settings.pingTimeout = 100000; // polls only when the benchmark asks
    settings.backupFolder = (folder / "backup").string() + "/";
    return settings;
}

// The console's side of the engine as the main window wires it: the event queue feeding the
// device list (sorted by Status) and the log pane (sorted by Date), the list in a table view.
class GuiBench {
public:
    explicit GuiBench(const Options& options)
        : options_(options),
          settings_(std::make_shared<SharedSettings>(BenchSettings(folder_.Path()))),
          path_(WriteWorkspace(folder_.Path(), options.devices, protocol_, settings_)),
          registry_(events_, protocol_, settings_), devices_(registry_) {
        proxy_.setSourceModel(&devices_);
        proxy_.sort(DeviceListModel::StatusColumn, Qt::AscendingOrder);
        logProxy_.setSourceModel(&log_);
        logProxy_.sort(LogPaneModel::DateColumn, Qt::AscendingOrder);
        queue_->Attach(&devices_, &log_);
        QObject::connect(queue_.get(), &EngineEventQueue::drained, [this] { ++drains_; });
        if (options.view) {
            view_.setModel(&proxy_);
            view_.setSortingEnabled(true);
            view_.horizontalHeader()->setSortIndicator(DeviceListModel::StatusColumn,
                                                       Qt::AscendingOrder);
            view_.resize(1280, 800);
            view_.show();
        }
        QCoreApplication::processEvents();
    }
    ~GuiBench() {
        queue_->Detach();
        registry_.Unload();
    }
    GuiBench(const GuiBench&) = delete;
    GuiBench& operator=(const GuiBench&) = delete;
    GuiBench(GuiBench&&) = delete;
    GuiBench& operator=(GuiBench&&) = delete;

    // Opening as the console does (one block, sorted once) and the naive way (rows arrive one
    // by one into the sorted proxy and view), best of three each, alternating. Returns the
    // console's wall time until every row is shown.
    double OpenMs() {
        Open block;
        Open naive;
        for (int i = 0; i < 3; ++i) {
            OpenOnce(false, naive);
            OpenOnce(true, block);
        }
        std::printf("open %d devices until all rows are shown: in one block %.1f ms (GUI thread "
                    "CPU %.1f ms), row by row %.1f ms (%.1f ms)\n",
                    options_.devices, block.wallMs, block.guiCpuMs, naive.wallMs, naive.guiCpuMs);
        return block.wallMs;
    }

    // Every refresh makes a device Unavailable and its poll Available again. The refreshes are
    // spread over the event-loop turns, kSlice devices a turn, so that the drains see batches
    // of the size a busy fleet makes, not one batch of everything. Returns the GUI thread's
    // CPU time per state change.
    double StateChangeUs() {
        constexpr int kSlice = 50;
        const long drainsBefore = drains_;
        double cpuUs = 0;
        long changes = 0;
        for (int round = 0; round < options_.rounds; ++round) {
            const long before = events_->stateChanges;
            const long target = before + 2L * options_.devices;
            for (int first = 0; first < options_.devices; first += kSlice) {
                RefreshDevices(first, std::min(first + kSlice, options_.devices));
                cpuUs += Turn();
            }
            while (events_->stateChanges < target || queue_->Pending() > 0) {
                cpuUs += Turn();
            }
            changes += events_->stateChanges - before;
        }
        const double perChange = cpuUs / static_cast<double>(changes);
        std::printf("state changes: %ld in %ld drains, %.2f us GUI-thread CPU per change; "
                    "painting and the rest of the turn %.2f ms per turn\n",
                    changes, drains_ - drainsBefore, perChange,
                    restUs_ / 1000.0 / static_cast<double>(std::max(turns_, 1L)));
        return perChange;
    }

    // The baseline: the same refreshes on fewer devices (it is slow), each event on its own
    // with a full re-sort of every row.
    double NaiveStateChangeUs() {
        events_->naive = true;
        proxy_.setDynamicSortFilter(false);
        const long expected = 2L * options_.naiveDevices;
        long handled = 0;
        double cpuUs = 0;
        RefreshDevices(0, options_.naiveDevices);
        const auto deadline = Clock::now() + std::chrono::seconds(300);
        while (handled < expected && Clock::now() < deadline) {
            const double start = ThreadCpuUs();
            handled += events_->DrainNaive(devices_, proxy_);
            cpuUs += ThreadCpuUs() - start;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        events_->naive = false;
        proxy_.setDynamicSortFilter(true);
        const double perChange = cpuUs / static_cast<double>(std::max(handled, 1L));
        std::printf("naive full re-sort per event: %ld changes, %.2f us GUI-thread CPU per "
                    "change\n",
                    handled, perChange);
        return perChange;
    }

    // 1,000 lines queued by a worker, drained into a full pane sorted by Date; best of five.
    double LogPaneMs() {
        log_.AppendBatch(
            std::vector<LogPaneLine>(LogPaneModel::kMaxRows, {0, "12/12/26 22:00:00", "filler"}));
        QCoreApplication::processEvents();
        double best = 1e9;
        for (int run = 0; run < 5; ++run) {
            std::thread worker([this] {
                for (int i = 0; i < 1000; ++i) {
                    queue_->AddLogPaneLine("device-" + std::to_string(i) +
                                               ": Status changed to \"Available\"",
                                           LogPaneKind::Info);
                }
            });
            worker.join();
            const auto begin = Clock::now();
            queue_->Drain();
            QCoreApplication::processEvents();
            best = std::min(best, Ms(Clock::now() - begin));
        }
        const QString last = log_.index(LogPaneModel::kMaxRows - 1, LogPaneModel::DescriptionColumn)
                                 .data()
                                 .toString();
        if (log_.rowCount() != LogPaneModel::kMaxRows || !last.startsWith("device-999")) {
            std::fprintf(stderr, "log pane lines missing\n");
            std::exit(1);
        }
        std::printf("log pane: 1000 lines drained into a full pane: %.2f ms\n", best);
        return best;
    }

    // Check all and Uncheck all on every row, the view showing them sorted: one pass under
    // one lock with one notification, against a check box set row by row as a user would.
    // Returns the fastest Check all or Uncheck all, in ms.
    double CheckAllMs() {
        int notifications = 0;
        int modified = 0;
        const auto counted =
            QObject::connect(&devices_, &QAbstractItemModel::dataChanged, [&] { ++notifications; });
        const auto marked =
            QObject::connect(&devices_, &DeviceListModel::modified, [&] { ++modified; });
        double best = 1e9;
        for (int round = 0; round < options_.rounds; ++round) {
            for (bool checked : {true, false}) {
                const auto start = Clock::now();
                devices_.SetChecked(checked);
                QCoreApplication::processEvents();
                best = std::min(best, Ms(Clock::now() - start));
            }
        }
        const auto start = Clock::now();
        for (int row = 0; row < devices_.rowCount(); ++row) {
            devices_.setData(devices_.index(row, 0), Qt::Checked, Qt::CheckStateRole);
        }
        QCoreApplication::processEvents();
        const double naiveMs = Ms(Clock::now() - start);
        QObject::disconnect(counted);
        QObject::disconnect(marked);
        std::printf("check all %d rows: %.1f ms in one pass (%d notifications, %d modified for "
                    "%d passes); row by row %.1f ms\n",
                    devices_.rowCount(), best, notifications - devices_.rowCount(),
                    modified - devices_.rowCount(), 2 * options_.rounds, naiveMs);
        return best;
    }

    // Removing 1,000 devices as the Remove command does: their workers stopped together and
    // waited for once, their rows removed in one pass.
    double RemoveMs(int count) {
        std::vector<int> devids = registry_.Devids();
        devids.resize(std::min<std::size_t>(devids.size(), static_cast<std::size_t>(count)));
        const auto start = Clock::now();
        const std::size_t deleted = registry_.DeleteBoards(devids, false);
        devices_.RemoveDevices(devids);
        QCoreApplication::processEvents();
        const double ms = Ms(Clock::now() - start);
        std::printf("remove %zu devices: %.1f ms (one wait per device would allow up to %.0f ms)\n",
                    deleted, ms,
                    static_cast<double>(deleted) *
                        static_cast<double>(DeviceRegistry::kStopWait.count()));
        return ms;
    }

private:
    struct Open {
        double wallMs = 1e12;
        double guiCpuMs = 1e12;
    };

    void OpenOnce(bool block, Open& best) {
        queue_->Detach();
        registry_.Unload();
        devices_.Clear();
        log_.Clear();
        queue_->Attach(&devices_, &log_);
        events_->stateChanges = 0;
        const double cpuStart = ThreadCpuUs();
        const auto start = Clock::now();
        if (block) {
            devices_.BeginLoad();
        }
        const LoadResult loaded = LoadFromFile(registry_, path_);
        if (block) {
            devices_.EndLoad();
        }
        QCoreApplication::processEvents();
        best.wallMs = std::min(best.wallMs, Ms(Clock::now() - start));
        best.guiCpuMs = std::min(best.guiCpuMs, (ThreadCpuUs() - cpuStart) / 1000.0);
        if (!loaded || proxy_.rowCount() != options_.devices) {
            std::fprintf(stderr, "open showed %d rows: %s\n", proxy_.rowCount(),
                         loaded.message.c_str());
            std::exit(1);
        }
        // Every device's first poll, before the next step.
        TurnUntil(
            [this] { return events_->stateChanges >= options_.devices && queue_->Pending() == 0; },
            std::chrono::seconds(120));
    }

    // One event-loop turn. The drain (models, proxy and the view's reactions to their signals)
    // is timed; painting is not, as it happens once per frame, not once per event.
    double Turn() {
        const double start = ThreadCpuUs();
        queue_->Drain();
        const double drainUs = ThreadCpuUs() - start;
        QCoreApplication::processEvents();
        restUs_ += ThreadCpuUs() - start - drainUs;
        ++turns_;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return drainUs;
    }

    void RefreshDevices(int first, int end) {
        for (int devid = first; devid < end; ++devid) {
            if (LockedDevice board = registry_.GetBoard(devid)) {
                board->Refresh();
            }
        }
    }

    Options options_;
    TempFolder folder_;
    std::shared_ptr<test::ScriptedProtocol> protocol_ = std::make_shared<test::ScriptedProtocol>();
    std::shared_ptr<SharedSettings> settings_;
    std::string path_;
    std::shared_ptr<EngineEventQueue> queue_ = EngineEventQueue::Create();
    std::shared_ptr<BenchEvents> events_ = std::make_shared<BenchEvents>(queue_);
    DeviceRegistry registry_;
    DeviceListModel devices_;
    DeviceSortProxy proxy_;
    LogPaneModel log_;
    LogPaneSortProxy logProxy_;
    QTableView view_;
    long drains_ = 0;
    long turns_ = 0;
    double restUs_ = 0;
};

int Run(const Options& options) {
    GuiBench bench(options);
    const double openMs = bench.OpenMs();
    const double stateUs = bench.StateChangeUs();
    const double naiveUs = bench.NaiveStateChangeUs();
    std::printf("a full re-sort per event costs %.0f times as much\n", naiveUs / stateUs);
    const double logMs = bench.LogPaneMs();
    const double checkAllMs = bench.CheckAllMs();
    const double removeMs = bench.RemoveMs(1000);
    const double stallMs = bench::MaxStallWithHangingSmtpMs();
    bench::PrintFigure("gui_state_change_us", stateUs, "us");
    bench::PrintFigure("gui_open_5000_ms", openMs, "ms");
    bench::PrintFigure("log_pane_1000_ms", logMs, "ms");
    bench::PrintFigure("gui_check_all_5000_ms", checkAllMs, "ms");
    bench::PrintFigure("gui_remove_1000_ms", removeMs, "ms");
    bench::PrintFigure("gui_max_stall_ms_smtp_hang", stallMs, "ms");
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
