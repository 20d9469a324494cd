/*
 * Turns key/value text into device behaviour. ParseBehaviourChange checks every setting by
 * applying it to a default DeviceBehaviour and keeps the raw pairs, while reset and reboot are
 * held apart. ApplyBehaviourChange later replays the pairs, in order, onto a device's current
 * behaviour, after clearing it first when reset was asked for. ParseDeviceSelection turns "all" or
 * a comma list of indices and ranges into device indices.
 */
#include "devsim/BehaviourSettings.h"

#include <charconv>
#include <sstream>

namespace zlk::devsim {
namespace {

// The whole text must be digits: "", "12x" and "-1" are refused, and a value above the uint64
// range fails as out of range.
std::uint64_t Number(const std::string& key, const std::string& value) {
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size() || value.empty()) {
        throw SettingError("bad value for " + key + ": \"" + value + "\"");
    }
    return number;
}

bool Flag(const std::string& key, const std::string& value) {
    if (value == "1" || value == "true" || value == "on" || value == "yes") {
        return true;
    }
    if (value == "0" || value == "false" || value == "off" || value == "no") {
        return false;
    }
    throw SettingError("bad value for " + key + ": \"" + value + "\"");
}

StreamCut Cut(const std::string& value) {
    if (value == "none") {
        return StreamCut::None;
    }
    if (value == "missing") {
        return StreamCut::MissingEnd;
    }
    if (value == "drop") {
        return StreamCut::ConnectionDrop;
    }
    throw SettingError("bad value for cut: \"" + value + "\" (none, missing or drop)");
}

// Every key is matched exactly and in lower case, so "Down" counts as an unknown setting.
void Apply(DeviceBehaviour& b, const std::string& key, const std::string& value) {
    if (key == "down") {
        b.down = Flag(key, value);
    } else if (key == "stalled") {
        b.stalled = Flag(key, value);
    } else if (key == "status") {
        const std::uint64_t status = Number(key, value);
        // 0 is allowed besides 100 to 999; 42 and 1000 are refused.
        if (status != 0 && (status < 100 || status > 999)) {
            throw SettingError("bad value for status: \"" + value + "\"");
        }
        b.httpStatus = static_cast<int>(status);
    } else if (key == "html") {
        b.htmlAnswer = Flag(key, value);
    } else if (key == "cut") {
        b.streamCut = Cut(value);
    } else if (key == "cutafter") {
        b.streamCutAfter = static_cast<std::size_t>(Number(key, value));
    } else if (key == "rate") {
        b.bytesPerSecond = Number(key, value);
    } else if (key == "delay") {
        b.replyDelay = std::chrono::milliseconds(Number(key, value));
    } else if (key == "body") {
        b.answerBody = value;
    } else if (key == "nobody") {
        // "nobody" with a false value leaves the answer body untouched instead of restoring one.
        if (Flag(key, value)) {
            b.answerBody.reset();
        }
    } else {
        throw SettingError("unknown setting: \"" + key + "\"");
    }
}

} // namespace

BehaviourChange ParseBehaviourChange(const std::vector<std::pair<std::string, std::string>>& kv) {
    BehaviourChange change;
    // A scratch behaviour with defaults, used only so a bad pair throws here and not when the
    // change is applied.
    DeviceBehaviour check;
    for (const auto& [key, value] : kv) {
        // A later reset or reboot replaces an earlier one, and reset takes effect before all
        // settings whatever its place in the list.
        if (key == "reset") {
            change.reset = Flag(key, value);
        } else if (key == "reboot") {
            change.reboot = std::chrono::milliseconds(Number(key, value));
        } else {
            Apply(check, key, value); // throws on a bad setting
            // The raw pair is stored, not its parsed value, so the same pair is applied again to
            // each device.
            change.settings.emplace_back(key, value);
        }
    }
    return change;
}

DeviceBehaviour ApplyBehaviourChange(DeviceBehaviour behaviour, const BehaviourChange& change) {
    if (change.reset) {
        behaviour = {};
    }
    for (const auto& [key, value] : change.settings) {
        Apply(behaviour, key, value);
    }
    return behaviour;
}

// With count 5, "0,2-4" gives 0, 2, 3, 4; an index listed twice appears twice. "3-1" and an empty
// item such as in "1,,2" throw, and empty text selects nothing and throws.
std::vector<std::size_t> ParseDeviceSelection(const std::string& text, std::size_t count) {
    std::vector<std::size_t> devices;
    if (text == "all") {
        for (std::size_t i = 0; i < count; ++i) {
            devices.push_back(i);
        }
        return devices;
    }
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        const std::size_t dash = item.find('-');
        const std::uint64_t first = Number("device", item.substr(0, dash));
        const std::uint64_t last =
            dash == std::string::npos ? first : Number("device", item.substr(dash + 1));
        // last >= count also covers single indices, since first equals last there.
        if (first > last || last >= count) {
            throw SettingError("no such devices: \"" + item + "\" (there are " +
                               std::to_string(count) + ")");
        }
        for (std::uint64_t i = first; i <= last; ++i) {
            devices.push_back(static_cast<std::size_t>(i));
        }
    }
    if (devices.empty()) {
        throw SettingError("no devices selected");
    }
    return devices;
}

} // namespace zlk::devsim
