// zlkctl commands that run an operation on the selected devices (status, and the ribbon's
// operations through RunOperation): their input checks and what each asks of a device.

#include "cli/CliErrors.h"
#include "cli/Companion.h"
#include "cli/Fleet.h"
#include "cli/JsonWriter.h"
#include "cli/OperationRunner.h"
#include "cli/TextTable.h"
#include "engine/Operations.h"
#include "engine/UploadEntryRules.h"
#include "files/ConfigHeader.h"
#include "files/UploadFile.h"
#include "settings/BackupFolderCheck.h"

#include <filesystem>
#include <ostream>

namespace zlk::cli {
namespace {

// For example, "./cfg/../a.cfg" run from /work gives "/work/a.cfg".
std::string Absolute(const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
}

UploadFileInfo RequireKind(const std::string& path, UploadFileKind kind) {
    RequireFile(path);
    UploadFileInfo info;
    // Only the one kind's check is tried, so a firmware file given where a configuration is
    // expected is refused.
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
    if (!CheckBackupFolder(settings.backupFolder)) {
        throw InputError("Backup files folder is not properly configured. Use \"zlkctl settings "
                         "set BackupFolder DIR\" to specify a valid backup files folder.");
    }
}

std::string VersionText(std::uint32_t packed) {
    // Takes the top 16 bits, then the next byte, then the low byte, so 0x010203 gives "1.2.3".
    return std::to_string(packed >> 16) + "." + std::to_string((packed >> 8) & 0xFF) + "." +
           std::to_string(packed & 0xFF);
}

} // namespace

int RunStatus(const Invocation& inv, Context& context) {
    // The workspace path is resolved first, so a run with neither -w nor the variable fails before
    // any engine starts.
    std::string path = WorkspacePath(inv);
    Fleet fleet(context.LoadSettings(), Fleet::Network::Devices);
    fleet.LoadWorkspace(path);
    std::vector<int> devids = fleet.Select(inv.selection);
    // Its result is not used; Interrupted() is read right after instead. Devices still Unknown
    // after the deadline are listed as they are.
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
        // The registry lock is held over the whole loop, so every row is read under one lock;
        // devices gone from the registry are skipped.
        auto lock = fleet.Registry().Lock();
        for (int devid : devids) {
            LockedDevice board = fleet.Registry().GetBoard(devid);
            if (!board) {
                continue;
            }
            DeviceFields f = board->Fields();
            DeviceStatus s = board->Status();
            DeviceState state = board->State();
            // Success needs at least one selected device, and every listed one must be Available.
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
    // The table is printed even when empty; the note goes only to the error stream, and only in
    // table mode.
    if (devids.empty() && !inv.json) {
        context.err << "zlkctl: no device selected\n";
    }
    // An interruption overrides the availability result.
    if (interrupted) {
        return kExitInterrupted;
    }
    return allAvailable ? kExitOk : kExitFailed;
}

int RunUpdate(const Invocation& inv, Context& context) {
    std::vector<std::string> files;
    // Each file is checked as a legible configuration before any device is contacted, then stored
    // as an absolute path.
    for (const std::string& file : inv.arguments) {
        RequireKind(file, UploadFileKind::LegibleConfig);
        files.push_back(Absolute(file));
    }
    // The lambdas here capture locals by reference, so they rely on RunOperation being done with
    // them before it returns.
    return RunOperation(
        inv, context,
        {DeviceAction::Upload, [&](TavrelBoard& b) { b.UploadConfig(files); }, {}, {}});
}

int RunFirmware(const Invocation& inv, Context& context) {
    // The absolute path is taken from the argument as given, and RequireKind then checks that same
    // argument.
    const std::string file = Absolute(inv.arguments.front());
    UploadFileInfo image = RequireKind(inv.arguments.front(), UploadFileKind::Firmware);
    bool backupFirst = inv.Has("--backup");
    if (backupFirst) {
        // The backup folder is checked only with --backup, before any device is reached.
        RequireBackupFolder(context.LoadSettings());
    }
    auto downgradeCheck = [&](Fleet& fleet, const std::vector<int>& devids) -> std::optional<int> {
        // --allow-downgrade skips the version lookup entirely.
        if (inv.Has("--allow-downgrade")) {
            return std::nullopt;
        }
        const std::vector<NewerFirmware> newer =
            FindNewerFirmware(fleet.Registry(), devids, image.packedVersion);
        // Only the first newer device is named, as in "(lab1: 2.1.0, image 2.0.5)", and InputError
        // is thrown instead of returning.
        if (!newer.empty()) {
            throw InputError("At least one device with a higher firmware version has been "
                             "detected (" +
                             newer.front().name + ": " +
                             VersionText(newer.front().firmwareVersion) + ", image " +
                             VersionText(image.packedVersion) +
                             "). Downgrading the firmware will reset the device to factory "
                             "default settings; use --allow-downgrade to continue.");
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
    // The device name is appended directly to backupFolder. A missing or unreadable folder sets ec
    // and yields no entries, so the result is then an empty string.
    for (const auto& entry : std::filesystem::directory_iterator(backupFolder + device, ec)) {
        const std::string name = entry.path().filename().string();
        // Only config_*.bin files count. Starting from the earliest possible time lets the first
        // match qualify, and with >= a later entry with the same time replaces an earlier one.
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
    // Each device that succeeds gets its newest backup path as its info; the folder is copied into
    // the lambda.
    op.successInfo = [folder = settings.backupFolder](const std::string& device) {
        return NewestBackup(folder, device);
    };
    return RunOperation(inv, context, op);
}

int RunRestore(const Invocation& inv, Context& context) {
    const std::string& given = inv.arguments.front();
    RequireFile(given);
    // The file must be a valid binary configuration before any device is contacted.
    if (!IsValidBinaryConfigFile(given)) {
        throw InputError("Please, select a valid binary configuration file!");
    }
    std::vector<std::string> files{Absolute(given)};
    return RunOperation(
        inv, context,
        {DeviceAction::UploadRestore, [&](TavrelBoard& b) { b.UploadRestore(files); }, {}, {}});
}

int RunLanguage(const Invocation& inv, Context& context) {
    // Only existence is checked here, and the file's content is not examined.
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
    // Each entry refers to a field of details, so the loop below fills details in place.
    struct FileOption {
        const char* option;
        CompanyField field;
        std::string& path;
    };
    const FileOption files[] = {{"--logo", CompanyField::Logo, details.logo},
                                {"--running-logo", CompanyField::RunningLogo, details.runningLogo},
                                {"--icon", CompanyField::Icon, details.icon}};
    for (const FileOption& file : files) {
        if (auto path = inv.Value(file.option)) {
            // The name check comes before the existence check, and an option that is not given
            // leaves its path empty.
            if (auto refusal = CheckCompanyFileName(file.field, *path)) {
                throw InputError(std::string(file.option) + ": " + *refusal);
            }
            RequireFile(*path);
            file.path = Absolute(*path);
        }
    }
    // Missing text options become empty strings, and CheckCompanyDetails then judges the whole
    // set.
    details.copyrightText = inv.Value("--copyright").value_or("");
    details.logoLinkText = inv.Value("--logo-link").value_or("");
    details.website = inv.Value("--website").value_or("");
    if (auto problem = CheckCompanyDetails(details)) {
        throw InputError(problem->message);
    }
    return RunOperation(
        inv, context,
        {DeviceAction::UploadLogo, [&](TavrelBoard& b) { b.LogoUpload(details); }, {}, {}});
}

int RunScenario(const Invocation& inv, Context& context) {
    const std::string& archive = inv.arguments.front();
    std::string extension = inv.Value("--attendant").value_or("");
    // The archive's name is checked before its existence. Its entry is then checked against the
    // --attendant extension, which is empty when the option is absent.
    if (!IsScenarioArchiveName(archive)) {
        throw InputError(kScenarioArchiveRefusal);
    }
    RequireFile(archive);
    if (auto problem = CheckScenarioEntry(archive, extension)) {
        throw InputError(problem->message);
    }
    std::string path = Absolute(archive);
    return RunOperation(inv, context,
                        {DeviceAction::UploadScenario,
                         [&](TavrelBoard& b) { b.ScenarioUpload(path, extension); },
                         {},
                         {}});
}

} // namespace zlk::cli
