#pragma once

// The text form of behaviour switches, shared by the control endpoint and scenario files:
// key=value settings applied to a device's behaviour, and device selections.
//
//   down=1 stalled=1 status=502 html=1 cut=none|missing|drop cutafter=2 rate=500 delay=300
//   body=<answer bytes> nobody=1 (drops a body set before)
//   reset=1 (back to a healthy device before the others apply) reboot=<ms> (a reboot, not a
//   behaviour)
//   devices: "all", "7", "3-9" or a comma-separated list of those.

#include "devsim/DeviceBehaviour.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zlk::devsim {

class SettingError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct BehaviourChange {
    bool reset = false;
    std::vector<std::pair<std::string, std::string>> settings; // in order, reboot excluded
    std::optional<std::chrono::milliseconds> reboot;
};

// Checks every key and value; throws SettingError naming the bad one.
BehaviourChange ParseBehaviourChange(const std::vector<std::pair<std::string, std::string>>& kv);
// The behaviour after `change` (reboot is not a behaviour and is left to the caller).
DeviceBehaviour ApplyBehaviourChange(DeviceBehaviour behaviour, const BehaviourChange& change);
// Device indexes selected by `text` among `count` devices; throws SettingError when out of
// range or malformed.
std::vector<std::size_t> ParseDeviceSelection(const std::string& text, std::size_t count);

} // namespace zlk::devsim
