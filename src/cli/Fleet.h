#pragma once

#include "cli/CommandLine.h"
#include "cli/CompanionEvents.h"
#include "engine/AppSettings.h"
#include "engine/DeviceRegistry.h"
#include "settings/EngineHost.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zlk::cli {

// The engine as one command run uses it (an EngineHost with the companion's events) and the
// command-level helpers on the workspace's devices. Main thread only; the destructor unloads
// every device and waits for their workers.
class Fleet {
public:
    enum class Network { Devices, Offline };

    // `network` Offline: devices are never contacted (for commands that only edit the list).
    Fleet(const AppSettings& settings, Network network);
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;
    Fleet(Fleet&&) = delete;
    Fleet& operator=(Fleet&&) = delete;

    // Loads the workspace's devices (their workers start polling). A missing file is an
    // empty list when `mayBeMissing`, else bad input; an unreadable or corrupted file is bad
    // input with the store's own message. Throws InputError.
    void LoadWorkspace(const std::string& path, bool mayBeMissing = false);
    // Saves every device to `path`, the old file left as it was on failure: a folder that does
    // not exist is bad input (InputError); any other failure is the machine's (a full disk, say)
    // and throws std::runtime_error with the system's reason.
    void SaveWorkspace(const std::string& path);

    // The devices a selection names, in list order. Unknown device or group names are bad
    // input. Throws InputError.
    std::vector<int> Select(const Selection& selection);
    // The device called `name`, or -1.
    int FindByName(const std::string& name);

    // Waits until every device in `devids` has finished its first poll (left Unknown), for at
    // most the time a poll can take. False when interrupted.
    bool WaitFirstPoll(const std::vector<int>& devids);

    DeviceRegistry& Registry() { return host_->Registry(); }
    CompanionEvents& Events() { return *events_; }
    SharedSettings& Settings() { return host_->Settings(); }
    EngineHost& Host() { return *host_; }

private:
    std::shared_ptr<CompanionEvents> events_;
    std::shared_ptr<void> interruptToken_; // a stop request wakes every wait on events_
    std::unique_ptr<EngineHost> host_;
    std::shared_ptr<void> mailInterruptToken_; // a stop request ends a mail being sent
};

// "address:port" with the port the device is reached on.
std::string Endpoint(const DeviceFields& fields);

// The workspace a command works on: -w, else $ZLK_WORKSPACE. Throws InputError when neither.
std::string WorkspacePath(const Invocation& invocation);

} // namespace zlk::cli
