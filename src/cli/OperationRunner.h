#pragma once

// zlkctl's runner of an operation on the selected devices, as the console's ribbon does:
// each selected device that answers its first poll gets the request; the others are skipped.
// Each device's result is reported as its worker finishes.

#include "cli/CommandLine.h"
#include "cli/Companion.h"
#include "engine/TavrelBoard.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zlk::cli {

class Fleet;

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

// Loads the workspace, selects, waits for the first poll, runs `op` and reports every device.
// Returns the exit status.
int RunOperation(const Invocation& invocation, Context& context, const Operation& op);

} // namespace zlk::cli
