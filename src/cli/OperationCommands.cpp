// zlkctl commands that run an operation on the selected devices, as the console's ribbon does:
// each selected device that answers its first poll gets the request; the others are skipped.

#include "cli/CliErrors.h"
#include "cli/Companion.h"
#include "cli/DeviceReport.h"
#include "cli/Fleet.h"
#include "cli/JsonWriter.h"
#include "cli/TextTable.h"
#include "files/ConfigHeader.h"
#include "files/UploadFile.h"
#include "log/LogManager.h"
#include "settings/FolderAccess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <unistd.h>

namespace zlk::cli {
namespace {

using Clock = std::chrono::steady_clock;

// What an operation asks of each device and which finished request ends it.
struct Operation {
    DeviceAction finishedBy = DeviceAction::None;
    std::function<void(TavrelBoard&)> request;
    // Runs after the first poll, before anything is queued; may refuse the whole operation
    // by throwing InputError or return a status to stop with.
    std::function<std::optional<int>(Fleet&, const std::vector<int>&)> beforeQueue;
    // The info to show for a device that succeeded without one (the backup's file).
    std::function<std::string(const std::string& deviceName)> successInfo;
};

void ShowPaneLinesAndProgress(Fleet& fleet, Context& context) {
    bool terminal = context.showProgress;
    std::ostream& err = context.err;
    fleet.Events().OnPaneLine([&err, terminal](const std::string& text, LogPaneKind kind) {
        if (terminal || kind != LogPaneKind::Info) {
            err << (terminal ? "\r\033[K" : "") << text << "\n" << std::flush;
        }
    });
    if (terminal) {
        fleet.Events().OnProgress([&err](int /*devid*/, const std::string& file, std::uint64_t done,
                                         std::uint64_t total) {
            std::string name = std::filesystem::path(file).filename().string();
            int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
            err << "\r\033[K" << name << ": " << percent << "% of " << (total + 524288) / 1048576
                << " MB" << std::flush;
        });
    }
}

Outcome Judge(const FinishedRequest& finished) {
    switch (finished.outcome) {
    case ExchangeOutcome::Done:
    case ExchangeOutcome::EndedByDevice:
    case ExchangeOutcome::Unconfirmed:
        return Outcome::Ok;
    case ExchangeOutcome::Interrupted:
        return Outcome::Interrupted;
    case ExchangeOutcome::NotSupported: // the device took the request but did not perform it
    case ExchangeOutcome::Failed:
        break;
    }
    return Outcome::Failed;
}

// The result text of a device: what it said, except that an unconfirmed upload says so.
std::string ResultText(const FinishedRequest& finished) {
    if (finished.outcome == ExchangeOutcome::Unconfirmed) {
        return "sent; the device answered HTTP " + std::to_string(finished.statusCode) +
               " without confirming";
    }
    return finished.info;
}

// One operation over the selected devices: queue the requests, then report each device as
// its worker finishes.
class OperationRun {
public:
    OperationRun(Fleet& fleet, const Operation& op) : fleet_(fleet), op_(op) {}

    // Queues the request on every selected device that is available; the rest are skipped.
    void Queue(const std::vector<int>& devids) {
        auto lock = fleet_.Registry().Lock();
        for (int devid : devids) {
            LockedDevice board = fleet_.Registry().GetBoard(devid);
            if (!board) {
                continue;
            }
            DeviceFields f = board->Fields();
            names_.push_back(f.name);
            DeviceResult result{f.name,           Endpoint(f), DeviceStateName(board->State()),
                                Outcome::Skipped, "",          0};
            if (board->State() != DeviceState::Available || fleet_.Events().Interrupted()) {
                result.info = std::string("not available (") + result.state + ")";
                skipped_.push_back(result);
                continue;
            }
            fleet_.Events().ForgetFinished(devid);
            op_.request(*board);
            started_[devid] = Clock::now();
            pending_[devid] = result;
        }
    }

    // Reports every device; returns the exit status.
    int Report(DeviceReport& report) {
        for (const DeviceResult& result : skipped_) {
            report.Add(result);
        }
        while (!pending_.empty()) {
            int done = WaitForOne();
            if (done < 0) {
                break; // interrupted
            }
            report.Add(Finish(done, Judged(done)));
        }
        bool interrupted = fleet_.Events().Interrupted();
        if (interrupted) {
            // Stop the workers now: running uploads end at their next block.
            fleet_.Registry().Unload();
            for (auto& [devid, result] : std::map(pending_)) {
                report.Add(Finish(devid, {Outcome::Interrupted, "Interrupted"}));
            }
        }
        return report.Finish(interrupted);
    }

    [[nodiscard]] const std::vector<std::string>& Names() const { return names_; }

private:
    int WaitForOne() {
        int done = -1;
        fleet_.Events().WaitUntil([&] {
            for (const auto& [devid, result] : pending_) {
                if (fleet_.Events().Finished(devid, op_.finishedBy)) {
                    done = devid;
                    return true;
                }
            }
            return false;
        });
        return done;
    }

    std::pair<Outcome, std::string> Judged(int devid) {
        FinishedRequest finished = *fleet_.Events().Finished(devid, op_.finishedBy);
        Outcome outcome = Judge(finished);
        std::string info = ResultText(finished);
        if (outcome == Outcome::Ok && info.empty() && op_.successInfo) {
            info = op_.successInfo(pending_[devid].name);
        }
        return {outcome, info};
    }

    DeviceResult Finish(int devid, const std::pair<Outcome, std::string>& end) {
        DeviceResult result = pending_[devid];
        result.outcome = end.first;
        result.info = end.second;
        result.seconds = std::chrono::duration<double>(Clock::now() - started_[devid]).count();
        pending_.erase(devid);
        return result;
    }

    Fleet& fleet_;
    const Operation& op_;
    std::vector<std::string> names_;
    std::vector<DeviceResult> skipped_;
    std::map<int, DeviceResult> pending_;
    std::map<int, Clock::time_point> started_;
};

int RunOperation(const Invocation& inv, Context& context, const Operation& op) {
    std::string path = WorkspacePath(inv);
    Fleet fleet(context.LoadSettings(), Fleet::Network::Devices);
    fleet.LoadWorkspace(path);
    std::vector<int> devids = fleet.Select(inv.selection);
    ShowPaneLinesAndProgress(fleet, context);
    fleet.WaitFirstPoll(devids);
    if (op.beforeQueue && !fleet.Events().Interrupted()) {
        if (auto stop = op.beforeQueue(fleet, devids)) {
            return *stop;
        }
    }
    OperationRun run(fleet, op);
    run.Queue(devids);
    DeviceReport report(context, inv, path, run.Names());
    return run.Report(report);
}

std::string Absolute(const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
}

UploadFileInfo RequireKind(const std::string& path, UploadFileKind kind) {
    RequireFile(path);
    UploadFileInfo info;
    unsigned tried = kind == UploadFileKind::Firmware ? kTryFirmware : kTryLegibleConfig;
    if (!ClassifyUploadFile(path, tried, &info)) {
        throw InputError(path + ": not a valid " +
                         (kind == UploadFileKind::Firmware
                              ? std::string("firmware update file")
                              : std::string("legible configuration file")));
    }
    return info;
}

// The Backup command's check of the backup folder, with its log lines.
void RequireBackupFolder(const AppSettings& settings) {
    const std::string& folder = settings.backupFolder;
    const char* refusal =
        "Backup files folder is not properly configured. Use \"zlkctl settings set "
        "BackupFolder DIR\" to specify a valid backup files folder.";
    if (folder.empty()) {
        Log("ERROR: Backup Folder is empty: ");
        throw InputError(refusal);
    }
    if (folder.front() != '/') {
        Log("ERROR: Backup Folder path is relative: %s", folder.c_str());
        throw InputError(refusal);
    }
    std::error_code ec;
    if (std::filesystem::exists(folder, ec) && !IsFolderAccessible(folder)) {
        Log("ERROR: Access is not permitted: %s", folder.c_str());
        throw InputError(refusal);
    }
    if (!std::filesystem::exists(folder, ec) && !std::filesystem::create_directory(folder, ec) &&
        !std::filesystem::exists(folder)) {
        Log("ERROR: Create Director failed: %s. GetLastError = %d", folder.c_str(), ec.value());
        throw InputError(refusal);
    }
}

bool HasExtension(const std::string& path, const std::string& extension) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == extension;
}

std::string VersionText(std::uint32_t packed) {
    return std::to_string(packed >> 16) + "." + std::to_string((packed >> 8) & 0xFF) + "." +
           std::to_string(packed & 0xFF);
}

} // namespace

int RunStatus(const Invocation& inv, Context& context) {
    std::string path = WorkspacePath(inv);
    Fleet fleet(context.LoadSettings(), Fleet::Network::Devices);
    fleet.LoadWorkspace(path);
    std::vector<int> devids = fleet.Select(inv.selection);
    fleet.WaitFirstPoll(devids);
    bool interrupted = fleet.Events().Interrupted();
    TextTable table({"NAME", "ADDRESS", "STATE", "VERSION", "PRODUCT", "UPTIME", "HOST"});
    JsonWriter json;
    json.BeginObject()
        .Field("command", "status")
        .Field("workspace", path)
        .Key("devices")
        .BeginArray();
    bool allAvailable = !devids.empty();
    {
        auto lock = fleet.Registry().Lock();
        for (int devid : devids) {
            LockedDevice board = fleet.Registry().GetBoard(devid);
            if (!board) {
                continue;
            }
            DeviceFields f = board->Fields();
            DeviceStatus s = board->Status();
            DeviceState state = board->State();
            allAvailable = allAvailable && state == DeviceState::Available;
            table.AddRow({f.name, Endpoint(f), DeviceStateName(state), s.softwareVersion,
                          s.productName, s.uptime, s.hostName});
            json.BeginObject()
                .Field("name", f.name)
                .Field("address", Endpoint(f))
                .Field("state", DeviceStateName(state))
                .Field("softwareVersion", s.softwareVersion)
                .Field("productName", s.productName)
                .Field("uptime", s.uptime)
                .Field("hostName", s.hostName)
                .Field("statusText", s.statusText)
                .EndObject();
        }
    }
    json.EndArray().Field("ok", allAvailable && !interrupted).EndObject();
    context.out << (inv.json ? json.Text() + "\n" : table.Render());
    if (devids.empty() && !inv.json) {
        context.err << "zlkctl: no device selected\n";
    }
    if (interrupted) {
        return kExitInterrupted;
    }
    return allAvailable ? kExitOk : kExitFailed;
}

int RunUpdate(const Invocation& inv, Context& context) {
    std::vector<std::string> files;
    for (const std::string& file : inv.arguments) {
        RequireKind(file, UploadFileKind::LegibleConfig);
        files.push_back(Absolute(file));
    }
    return RunOperation(
        inv, context,
        {DeviceAction::Upload, [&](TavrelBoard& b) { b.UploadConfig(files); }, {}, {}});
}

int RunFirmware(const Invocation& inv, Context& context) {
    const std::string file = Absolute(inv.arguments.front());
    UploadFileInfo image = RequireKind(inv.arguments.front(), UploadFileKind::Firmware);
    bool backupFirst = inv.Has("--backup");
    if (backupFirst) {
        RequireBackupFolder(context.LoadSettings());
    }
    auto downgradeCheck = [&](Fleet& fleet, const std::vector<int>& devids) -> std::optional<int> {
        if (inv.Has("--allow-downgrade")) {
            return std::nullopt;
        }
        auto lock = fleet.Registry().Lock();
        for (int devid : devids) {
            LockedDevice board = fleet.Registry().GetBoard(devid);
            if (board && board->State() == DeviceState::Available &&
                board->Status().firmwareVersion > image.packedVersion) {
                throw InputError("At least one device with a higher firmware version has been "
                                 "detected (" +
                                 board->Fields().name + ": " +
                                 VersionText(board->Status().firmwareVersion) + ", image " +
                                 VersionText(image.packedVersion) +
                                 "). Downgrading the firmware will reset the device to factory "
                                 "default settings; use --allow-downgrade to continue.");
            }
        }
        return std::nullopt;
    };
    return RunOperation(inv, context,
                        {DeviceAction::FirmwareUpdate,
                         [&](TavrelBoard& b) { b.FirmwareUpdate(file, backupFirst); },
                         downgradeCheck,
                         {}});
}

// The newest backup file in the device's folder.
std::string NewestBackup(const std::string& backupFolder, const std::string& device) {
    std::error_code ec;
    std::filesystem::path newest;
    auto newestTime = std::filesystem::file_time_type::min();
    for (const auto& entry : std::filesystem::directory_iterator(backupFolder + device, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("config_") && name.ends_with(".bin") &&
            entry.last_write_time(ec) >= newestTime) {
            newestTime = entry.last_write_time(ec);
            newest = entry.path();
        }
    }
    return newest.string();
}

int RunBackup(const Invocation& inv, Context& context) {
    AppSettings settings = context.LoadSettings();
    RequireBackupFolder(settings);
    Operation op{DeviceAction::BackupDownload, [](TavrelBoard& b) { b.BackupDownload(); }, {}, {}};
    op.successInfo = [folder = settings.backupFolder](const std::string& device) {
        return NewestBackup(folder, device);
    };
    return RunOperation(inv, context, op);
}

int RunRestore(const Invocation& inv, Context& context) {
    const std::string& given = inv.arguments.front();
    RequireFile(given);
    if (!IsValidBinaryConfigFile(given)) {
        throw InputError("Please, select a valid binary configuration file!");
    }
    std::vector<std::string> files{Absolute(given)};
    return RunOperation(
        inv, context,
        {DeviceAction::UploadRestore, [&](TavrelBoard& b) { b.UploadRestore(files); }, {}, {}});
}

int RunLanguage(const Invocation& inv, Context& context) {
    RequireFile(inv.arguments.front());
    std::vector<std::string> files{Absolute(inv.arguments.front())};
    return RunOperation(
        inv, context,
        {DeviceAction::UploadLanguage, [&](TavrelBoard& b) { b.LanguageUpload(files); }, {}, {}});
}

int RunReboot(const Invocation& inv, Context& context) {
    return RunOperation(inv, context,
                        {DeviceAction::Reboot, [](TavrelBoard& b) { b.RebootDevice(); }, {}, {}});
}

int RunCompany(const Invocation& inv, Context& context) {
    CompanyDetails details;
    struct FileOption {
        const char* option;
        const char* extension;
        const char* refusal;
    };
    const FileOption files[] = {{"--logo", ".gif", "Please, choose a valid GIF file!"},
                                {"--running-logo", ".gif", "Please, choose a valid GIF file!"},
                                {"--icon", ".ico", "Please, choose a valid icon file!"}};
    for (std::size_t i = 0; i < 3; ++i) {
        if (auto path = inv.Value(files[i].option)) {
            if (!HasExtension(*path, files[i].extension)) {
                throw InputError(std::string(files[i].option) + ": " + files[i].refusal);
            }
            RequireFile(*path);
            details[i] = Absolute(*path);
        }
    }
    struct TextOption {
        const char* option;
        const char* label;
        std::size_t limit;
    };
    const TextOption texts[] = {{"--copyright", "Copyright Link Text", 50},
                                {"--logo-link", "Logo Link Text", 20},
                                {"--website", "Company Website", 50}};
    for (std::size_t i = 0; i < 3; ++i) {
        std::string value = inv.Value(texts[i].option).value_or("");
        if (value.empty()) {
            throw InputError(std::string(texts[i].label) + " must not be empty!");
        }
        if (value.size() > texts[i].limit) {
            throw InputError(std::string(texts[i].label) + " must be at most " +
                             std::to_string(texts[i].limit) + " characters!");
        }
        details[3 + i] = value;
    }
    return RunOperation(
        inv, context,
        {DeviceAction::UploadLogo, [&](TavrelBoard& b) { b.LogoUpload(details); }, {}, {}});
}

int RunScenario(const Invocation& inv, Context& context) {
    const std::string& archive = inv.arguments.front();
    std::string extension = inv.Value("--attendant").value_or("");
    if (!HasExtension(archive, ".gz")) {
        throw InputError("Please, choose a valid Custom Scenario Voice Messages file!");
    }
    RequireFile(archive);
    if (extension.empty()) {
        throw InputError("Attendant name must not be empty!");
    }
    if (extension.size() > 5 || !std::all_of(extension.begin(), extension.end(),
                                             [](char c) { return c >= '0' && c <= '9'; })) {
        throw InputError(extension.size() > 5 ? "Attendant name must be at most 5 digits!"
                                              : "Digits only accepted for Attendant name!");
    }
    std::string path = Absolute(archive);
    return RunOperation(inv, context,
                        {DeviceAction::UploadScenario,
                         [&](TavrelBoard& b) { b.ScenarioUpload(path, extension); },
                         {},
                         {}});
}

} // namespace zlk::cli
