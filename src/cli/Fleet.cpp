#include "cli/Fleet.h"

#include "cli/CliErrors.h"
#include "cli/StopSignals.h"
#include "engine/DeviceListFile.h"
#include "engine/WebDeviceProtocol.h"
#include "webproto/CZLKInetSession.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace zlk::cli {
namespace {

// For commands that only edit the device list: the workers run, but never reach a device.
class OfflineProtocol : public DeviceProtocol {
public:
    ExchangeResult QueryStatus(const DeviceTarget& /*target*/, const ExchangeOptions& /*options*/,
                               StopSignal& /*stop*/, const ExchangeHooks& /*hooks*/,
                               DeviceStatus& status) override {
        status.statusText = "Not polled";
        return {false, "Not polled", false};
    }
    ExchangeResult DoBoardAction(const DeviceTarget& /*target*/, DeviceAction /*action*/,
                                 const std::string& /*file*/, const std::string& /*extra*/,
                                 const ExchangeOptions& /*options*/, StopSignal& /*stop*/,
                                 const ExchangeHooks& /*hooks*/) override {
        return {false, "Not performed", false};
    }
    ExchangeResult DoLogoUploadAction(const DeviceTarget& /*target*/,
                                      const CompanyDetails& /*details*/,
                                      const ExchangeOptions& /*options*/, StopSignal& /*stop*/,
                                      const ExchangeHooks& /*hooks*/) override {
        return {false, "Not performed", false};
    }
};

// True when the file holds nothing but blank lines and comments: an empty device list. Any
// other file without a device is not a workspace (a wrong -w), and must not be taken for an
// empty list that the next save would write over it.
bool HoldsNoEntries(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line[first] != '#') {
            return false;
        }
    }
    return !in.bad();
}

} // namespace

std::string Endpoint(const DeviceFields& fields) {
    return fields.address + ":" + (fields.secure ? fields.sport : fields.port);
}

std::string WorkspacePath(const Invocation& invocation) {
    if (!invocation.workspace.empty()) {
        return invocation.workspace;
    }
    if (const char* path = std::getenv("ZLK_WORKSPACE"); path != nullptr && *path != '\0') {
        return path;
    }
    throw InputError("no workspace given: use -w FILE (or set ZLK_WORKSPACE)");
}

Fleet::Fleet(const AppSettings& settings, Network network)
    : events_(std::make_shared<CompanionEvents>()),
      interruptToken_(ProcessInterruption().Subscribe([events = events_] { events->Interrupt(); })),
      settings_(std::make_shared<SharedSettings>(settings)) {
    std::shared_ptr<DeviceProtocol> protocol;
    if (network == Network::Devices) {
        session_ = std::make_shared<CZLKInetSession>();
        protocol = std::make_shared<WebDeviceProtocol>(session_);
    } else {
        protocol = std::make_shared<OfflineProtocol>();
    }
    registry_ = std::make_unique<DeviceRegistry>(events_, protocol, settings_);
}

Fleet::~Fleet() {
    registry_->Unload();
    registry_.reset(); // waits for abandoned workers before the session goes
}

void Fleet::LoadWorkspace(const std::string& path, bool mayBeMissing) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (mayBeMissing) {
            return;
        }
        throw InputError("no such workspace: " + path);
    }
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw InputError("not a workspace file: " + path);
    }
    if (std::string reason; !LoadFromFile(*registry_, path, &reason)) {
        throw InputError("cannot read the workspace: " + reason);
    }
    bool noDevice = false;
    {
        auto lock = registry_->Lock();
        noDevice = registry_->Devids().empty();
    }
    if (noDevice && !HoldsNoEntries(path)) {
        throw InputError("cannot read the workspace: " + path + " holds no device list");
    }
}

bool Fleet::SaveWorkspace(const std::string& path) {
    return SaveToFile(*registry_, path);
}

int Fleet::FindByName(const std::string& name) {
    auto lock = registry_->Lock();
    for (int devid : registry_->Devids()) {
        LockedDevice board = registry_->GetBoard(devid);
        if (board && board->Fields().name == name) {
            return devid;
        }
    }
    return -1;
}

std::vector<int> Fleet::Select(const Selection& selection) {
    auto lock = registry_->Lock();
    std::set<std::string> groups(selection.groups.begin(), selection.groups.end());
    std::set<std::string> names(selection.devices.begin(), selection.devices.end());
    std::set<std::string> seenGroups;
    std::set<std::string> seenNames;
    std::vector<int> chosen;
    for (int devid : registry_->Devids()) {
        LockedDevice board = registry_->GetBoard(devid);
        if (!board) {
            continue;
        }
        DeviceFields fields = board->Fields();
        bool byGroup = groups.contains(fields.group);
        bool byName = names.contains(fields.name);
        if (byGroup) {
            seenGroups.insert(fields.group);
        }
        if (byName) {
            seenNames.insert(fields.name);
        }
        bool pick = selection.all || byGroup || byName || (selection.Default() && fields.sel);
        if (pick) {
            chosen.push_back(devid);
        }
    }
    for (const std::string& name : names) {
        if (!seenNames.contains(name)) {
            throw InputError("no device named \"" + name + "\" in the workspace");
        }
    }
    for (const std::string& group : groups) {
        if (!seenGroups.contains(group)) {
            throw InputError("no device in group \"" + group + "\" in the workspace");
        }
    }
    return chosen;
}

bool Fleet::WaitFirstPoll(const std::vector<int>& devids) {
    AppSettings settings = settings_->Snapshot();
    // A poll ends after the request time-out without a byte, plus connecting; allow both.
    auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::seconds(2 * static_cast<std::int64_t>(settings.requestTimeout) + 5);
    return events_->WaitUntil(
        [&] {
            for (int devid : devids) {
                LockedDevice board = registry_->GetBoard(devid);
                if (board && board->State() == DeviceState::Unknown) {
                    return false;
                }
            }
            return true;
        },
        deadline);
}

} // namespace zlk::cli
