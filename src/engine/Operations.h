#pragma once

// What both front ends do with the registry around an operation, done once: which devices get
// a request, which firmware image would downgrade a device, and which report mail a change
// asks for. User-interface thread (zlkctl's main thread), like the registry operations.

#include "engine/DeviceTypes.h"
#include "engine/ReportMail.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zlk {

class DeviceRegistry;
class TavrelBoard;

// Which of the caller's devices are candidates for an operation.
enum class Candidates {
    Checked, // only the devices whose check mark (`sel`) is set: the console's list
    Named,   // every device the caller names: an explicit selection
};

// A device as the dispatch found it, copied under the registry lock.
struct DispatchedDevice {
    int devid = 0;
    DeviceFields fields;
    DeviceState state = DeviceState::Unknown;
};

struct DispatchResult {
    std::vector<DispatchedDevice> queued;  // got the request, in the caller's order
    std::vector<DispatchedDevice> skipped; // candidates that were not Available, or came after
                                           // a stop
};

// Gives `request` to every candidate in `order` that is Available, in that order, under one
// hold of the registry lock (the request only queues; it never waits). Identifiers no longer
// registered are left out (the lookup logs them). Once `stopped` returns true the remaining
// candidates are skipped.
DispatchResult DispatchRequest(DeviceRegistry& registry, const std::vector<int>& order,
                               Candidates candidates,
                               const std::function<void(TavrelBoard&)>& request,
                               const std::function<bool()>& stopped = {});

// A device whose firmware is newer than an image's.
struct NewerFirmware {
    int devid = 0;
    std::string name;
    std::uint32_t firmwareVersion = 0; // packed, as last reported
};

// The devices in `devids` (in that order) that are Available and last reported a firmware
// version above `imageVersion` (packed; unsigned comparison): installing the image would
// downgrade them, which resets them to factory settings.
std::vector<NewerFirmware> FindNewerFirmware(DeviceRegistry& registry,
                                             const std::vector<int>& devids,
                                             std::uint32_t imageVersion);

// The report mail a posted change asks for: only a mask of exactly ChangeMask::kMailRequest
// asks, for a device that is still registered and has `sendmail` set (when it is not, logs
// "UpdateBoardInfo. Mail send disabled: devid:%d. "). The registry lock is released on return,
// so the caller may queue the mail at once.
std::optional<ReportMailText> ReportMailFor(DeviceRegistry& registry, int devid, unsigned mask);

} // namespace zlk
