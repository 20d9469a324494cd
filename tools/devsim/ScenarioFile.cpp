/*
 * Parses scenario text into steps and applies one step to a running simulator. ParseScenario walks
 * the text line by line, skips blank and comment lines, and hands every other line to ParseLine,
 * which reads the time with ParseTime, the device selection as one word, and key=value settings
 * whose values pass through PercentDecoded before ParseBehaviourChange builds the change. Steps
 * come back in file order, unsorted; waiting until step.at is left to whoever calls
 * ApplyScenarioStep.
 */
#include "devsim/ScenarioFile.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace zlk::devsim {
namespace {

// A bare number is seconds: "5" gives 5000 ms, "2.5s" 2500 ms and "800ms" 800 ms. The size checks
// keep a lone "s" or "ms" from being stripped to nothing; those then fail to parse, as do negative
// values and trailing text.
std::chrono::milliseconds ParseTime(const std::string& text) {
    std::string number = text;
    double scale = 1000.0;
    if (number.size() > 2 && number.ends_with("ms")) {
        number.resize(number.size() - 2);
        scale = 1.0;
    } else if (number.size() > 1 && number.ends_with("s")) {
        number.resize(number.size() - 1);
    }
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    if (number.empty() || end != number.c_str() + number.size() || value < 0) {
        throw SettingError("bad time \"" + text + "\"");
    }
    return std::chrono::milliseconds(std::llround(value * scale));
}

// Each % needs two hex digits after it: "%3B" becomes ';', while "%3" or "%zz" throws; a + is kept
// as it is.
std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) != 0 &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) != 0) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (text[i] == '%') {
            throw SettingError("bad percent escape in \"" + text + "\"");
        } else {
            out += text[i];
        }
    }
    return out;
}

// Only the first = splits a word, so "body=a=b" sets body to "a=b"; keys are not percent-decoded.
ScenarioStep ParseLine(const std::string& line, int number) {
    std::istringstream words(line);
    std::string time;
    ScenarioStep step;
    step.line = number;
    words >> time >> step.devices;
    // A line holding only a time leaves devices empty.
    if (step.devices.empty()) {
        throw SettingError("expected: <time> <devices> key=value ...");
    }
    step.at = ParseTime(time);
    std::vector<std::pair<std::string, std::string>> settings;
    std::string word;
    while (words >> word) {
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos) {
            throw SettingError("expected key=value, got \"" + word + "\"");
        }
        settings.emplace_back(word.substr(0, equals), PercentDecoded(word.substr(equals + 1)));
    }
    if (settings.empty()) {
        throw SettingError("no settings");
    }
    step.change = ParseBehaviourChange(settings);
    return step;
}

} // namespace

std::vector<ScenarioStep> ParseScenario(const std::string& text) {
    std::vector<ScenarioStep> steps;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Counting before the skip keeps the numbers in errors matching the file's lines, blank
        // and comment lines included.
        ++number;
        // Drops the carriage return that getline leaves at the end of CRLF lines.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        try {
            steps.push_back(ParseLine(line, number));
        } catch (const SettingError& error) {
            throw SettingError("scenario line " + std::to_string(number) + ": " + error.what());
        }
    }
    return steps;
}

// Each selected device gets its own current behaviour merged with the change, and then the reboot
// if the step asks for one.
void ApplyScenarioStep(DeviceSimulator& simulator, const ScenarioStep& step) {
    for (const std::size_t device : ParseDeviceSelection(step.devices, simulator.DeviceCount())) {
        simulator.SetBehaviour(device,
                               ApplyBehaviourChange(simulator.Behaviour(device), step.change));
        if (step.change.reboot) {
            simulator.Reboot(device, *step.change.reboot);
        }
    }
}

} // namespace zlk::devsim
