/*
 * Wraps one command run's engine. Fleet builds an EngineHost sharing a CompanionEvents object and
 * hooks process interruption to both the events and the host's mail client. It offers workspace
 * load and save, plus device lookup and selection over the registry. A command constructs it,
 * loads the workspace (which starts the device workers), selects devices and may wait for their
 * first poll; destruction releases the mail hook first and then the host. OfflineProtocol stands
 * in for the network when a command only edits the list.
 */
#include "cli/Fleet.h"

#include "cli/CliErrors.h"
#include "cli/StopSignals.h"
#include "engine/DeviceListFile.h"
#include "mail/SmtpClient.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>

namespace zlk::cli {
namespace {

// For commands that only edit the device list: the workers run, but never reach a device.
class OfflineProtocol : public DeviceProtocol {
public:
    // Fills only statusText and returns the same fixed result every time, never using target,
    // options, stop or hooks.
    ExchangeResult QueryStatus(const DeviceTarget& /*target*/, const ExchangeOptions& /*options*/,
                               StopSignal& /*stop*/, const ExchangeHooks& /*hooks*/,
                               DeviceStatus& status) override {
        status.statusText = "Not polled";
        return {false, "Not polled", false};
    }
    // Board actions and logo uploads likewise return a fixed "Not performed" result without doing
    // anything.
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

} // namespace

std::string Endpoint(const DeviceFields& fields) {
    return fields.address + ":" + (fields.secure ? fields.sport : fields.port);
}

std::string WorkspacePath(const Invocation& invocation) {
    if (!invocation.workspace.empty()) {
        return invocation.workspace;
    }
    // An empty ZLK_WORKSPACE counts as unset.
    if (const char* path = std::getenv("ZLK_WORKSPACE"); path != nullptr && *path != '\0') {
        return path;
    }
    throw InputError("no workspace given: use -w FILE (or set ZLK_WORKSPACE)");
}

// events_ is declared before interruptToken_, so it exists when the lambda copies the shared
// pointer, and the copy keeps the events alive as long as the lambda is held.
Fleet::Fleet(const AppSettings& settings, Network network)
    : events_(std::make_shared<CompanionEvents>()),
      interruptToken_(
          ProcessInterruption().Subscribe([events = events_] { events->Interrupt(); })) {
    EngineHostOptions options;
    options.settings = settings; // the command's own (read from the store, or the demo's)
    if (network == Network::Offline) {
        options.protocol = std::make_shared<OfflineProtocol>();
    }
    host_ = std::make_unique<EngineHost>(events_, std::move(options));
    // Subscribed only after host_ exists, because the lambda keeps a raw pointer to the host's
    // mail client.
    mailInterruptToken_ =
        ProcessInterruption().Subscribe([client = &host_->MailClient()] { client->Interrupt(); });
}

Fleet::~Fleet() {
    mailInterruptToken_.reset(); // before the mail client goes
    host_.reset();               // unloads and waits for the workers before the session goes
}

void Fleet::LoadWorkspace(const std::string& path, bool mayBeMissing) {
    const LoadResult loaded = LoadFromFile(host_->Registry(), path);
    switch (loaded.failure) {
    case LoadFailure::None:
        return;
    case LoadFailure::Missing:
        // With mayBeMissing, a missing file loads nothing and is not an error.
        if (mayBeMissing) {
            return;
        }
        throw InputError("no such workspace: " + path);
    case LoadFailure::NotAFile:
        throw InputError("not a workspace file: " + path);
    case LoadFailure::Unreadable:
    case LoadFailure::Corrupted:
    case LoadFailure::NotADeviceList:
        break;
    }
    // Reached by the three unreadable-content failures, and carries the store's message rather
    // than the path.
    throw InputError("cannot read the workspace: " + loaded.message);
}

void Fleet::SaveWorkspace(const std::string& path) {
    std::string reason;
    if (SaveToFile(host_->Registry(), path, &reason)) {
        return;
    }
    // The folder is checked only after a failed save, to tell bad input (no such folder) from a
    // machine failure. The error_code overload keeps the check from throwing, and an error during
    // the check counts as no folder.
    const std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        throw InputError("cannot save the workspace: " + reason);
    }
    throw std::runtime_error("cannot save the workspace: " + reason);
}

int Fleet::FindByName(const std::string& name) {
    // The registry lock is held for the whole scan, and the first device in Devids order with
    // exactly that name wins.
    auto lock = host_->Registry().Lock();
    for (int devid : host_->Registry().Devids()) {
        LockedDevice board = host_->Registry().GetBoard(devid);
        if (board && board->Fields().name == name) {
            return devid;
        }
    }
    return -1;
}

std::vector<int> Fleet::Select(const Selection& selection) {
    auto lock = host_->Registry().Lock();
    // The sets drop duplicate names and groups given on the command line.
    std::set<std::string> groups(selection.groups.begin(), selection.groups.end());
    std::set<std::string> names(selection.devices.begin(), selection.devices.end());
    std::set<std::string> seenGroups;
    std::set<std::string> seenNames;
    std::vector<int> chosen;
    for (int devid : host_->Registry().Devids()) {
        LockedDevice board = host_->Registry().GetBoard(devid);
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
        // Default() together with a device's own sel flag picks the devices marked selected in the
        // workspace. Each devid is visited once, so the result has no duplicates and keeps
        // registry order.
        bool pick = selection.all || byGroup || byName || (selection.Default() && fields.sel);
        if (pick) {
            chosen.push_back(devid);
        }
    }
    // Checked only after the scan: each requested name and group must match at least one device,
    // and names are checked before groups. A group with no member throws even when every name
    // matched.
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
    AppSettings settings = host_->Settings().Snapshot();
    // A poll ends after the request time-out without a byte, plus connecting; allow both.
    auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::seconds(2 * static_cast<std::int64_t>(settings.requestTimeout) + 5);
    return events_->WaitUntil(
        [&] {
            for (int devid : devids) {
                LockedDevice board = host_->Registry().GetBoard(devid);
                // A device that has left the registry counts as done.
                if (board && board->State() == DeviceState::Unknown) {
                    return false;
                }
            }
            return true;
        },
        deadline);
}

} // namespace zlk::cli
