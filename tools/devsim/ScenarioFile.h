#pragma once

// A scenario: behaviour switches at given times after start, one per line:
//
//   # comment
//   5s    3-7   down=1
//   12.5s 3-7   reset=1
//   800ms all   delay=2000 rate=1000
//   20s   0     reboot=3000
//
// Times are seconds ("5", "5s", "2.5s") or milliseconds ("800ms"); devices and settings as
// in BehaviourSettings.h. Values are percent-decoded ("body=centralized_management%3BBusy%3B"
// answers "centralized_management;Busy;"). Lines run in file order at their times.

#include "devsim/BehaviourSettings.h"
#include "devsim/DeviceSimulator.h"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace zlk::devsim {

struct ScenarioStep {
    std::chrono::milliseconds at{0};
    std::string devices;
    BehaviourChange change;
    int line = 0;
};

// Throws SettingError naming the line of the first bad step.
std::vector<ScenarioStep> ParseScenario(const std::string& text);

// Applies one step to the simulator; throws SettingError for devices that do not exist.
void ApplyScenarioStep(DeviceSimulator& simulator, const ScenarioStep& step);

} // namespace zlk::devsim
