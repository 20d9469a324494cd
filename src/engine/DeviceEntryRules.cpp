/*
 * Validates a device entered in the dialog, returning the first problem found together with the
 * field that needs the focus. CheckDeviceEntry runs the checks in a fixed order: byte-length
 * limits and port syntax, then the name's emptiness, blanks, uniqueness and folder rules, then the
 * address. It ends with CheckStorable, which asks the workspace rules whether each value and the
 * whole record can be saved. An absent result means the entry is accepted.
 */
#include "engine/DeviceEntryRules.h"

#include "engine/WorkspaceFields.h"

#include <algorithm>
#include <charconv>
#include <regex>
#include <tuple>

namespace zlk {
namespace {

// Compiled once, on first use, and kept for the life of the process.
const std::regex& Ipv4Pattern() {
    static const std::regex pattern(R"((([1-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])\.))"
                                    R"((([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])\.))"
                                    R"((([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])\.))"
                                    R"(([1-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5]))",
                                    std::regex::ECMAScript);
    return pattern;
}

const std::regex& HostNamePattern() {
    // Every dot-separated label starts with a letter and ends with a letter or digit, with hyphens
    // only inside, so "my-host.lan" matches but "-a" and "a." do not.
    static const std::regex pattern(
        R"((([a-zA-Z]|[a-zA-Z][a-zA-Z0-9\-]*[a-zA-Z0-9])\.)*([A-Za-z]|[A-Za-z][A-Za-z0-9\-]*[A-Za-z0-9]))",
        std::regex::ECMAScript);
    return pattern;
}

bool IsPort(const std::string& text) {
    int port = 0;
    // from_chars accepts neither a sign nor blanks, and the whole text must be consumed: "080"
    // gives 80, while "+80", " 80", "" and "65536" are refused.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    return text.size() <= 5 && ec == std::errc() && end == text.data() + text.size() && port >= 1 &&
           port <= 65535;
}

std::optional<DeviceEntryProblem> CheckLimits(const DeviceFields& f) {
    struct Limit {
        DeviceEntryField field;
        const std::string* text;
        std::size_t max;
        const char* label;
    };
    const Limit limits[] = {
        {DeviceEntryField::Name, &f.name, kMaxDeviceNameLength, "Device name"},
        {DeviceEntryField::Group, &f.group, kMaxGroupLength, "Group"},
        {DeviceEntryField::Address, &f.address, kMaxAddressLength, "Host address"},
        {DeviceEntryField::User, &f.username, kMaxUserLength, "User name"},
        {DeviceEntryField::Password, &f.password, kMaxDialogPasswordLength, "Password"},
    };
    for (const Limit& limit : limits) {
        // size() counts bytes, so a non-ASCII name reaches its limit with fewer visible
        // characters.
        if (limit.text->size() > limit.max) {
            return DeviceEntryProblem{limit.field, std::string(limit.label) + " must be at most " +
                                                       std::to_string(limit.max) + " characters!"};
        }
    }
    if (!IsPort(f.port)) {
        return DeviceEntryProblem{DeviceEntryField::Port,
                                  "Port must be an integer between 1 and 65535!"};
    }
    if (!IsPort(f.sport)) {
        return DeviceEntryProblem{DeviceEntryField::SecurePort,
                                  "Secure port must be an integer between 1 and 65535!"};
    }
    return std::nullopt;
}

// A value the workspace file cannot hold, named with the field that holds it, so that the
// dialog puts the focus where the administrator must change something.
std::optional<DeviceEntryProblem> CheckStorable(const DeviceFields& f) {
    const std::tuple<DeviceEntryField, const char*, const std::string*> texts[] = {
        {DeviceEntryField::Name, "name", &f.name},
        {DeviceEntryField::Group, "group", &f.group},
        {DeviceEntryField::Address, "address", &f.address},
        {DeviceEntryField::Port, "port", &f.port},
        {DeviceEntryField::SecurePort, "sport", &f.sport},
        {DeviceEntryField::User, "username", &f.username},
        {DeviceEntryField::Password, "password", &f.password},
        {DeviceEntryField::Description, "descr", &f.descr},
    };
    for (const auto& [field, key, value] : texts) {
        // Values are checked in table order, and the first refusal is returned with the dialog
        // field it belongs to.
        if (std::string problem = CheckWorkspaceValue(key, *value); !problem.empty()) {
            return DeviceEntryProblem{field, problem};
        }
    }
    // What the whole record adds to the single values: the stored password's length.
    if (std::string problem = CheckBoardFields(f); !problem.empty()) {
        return DeviceEntryProblem{DeviceEntryField::Password, problem};
    }
    return std::nullopt;
}

} // namespace

bool IsValidHostAddress(std::string_view address) {
    std::string text(address);
    return std::regex_match(text, Ipv4Pattern()) || std::regex_match(text, HostNamePattern());
}

std::optional<DeviceEntryProblem> CheckDeviceEntry(const DeviceFields& fields,
                                                   const std::vector<std::string>& otherNames) {
    if (auto problem = CheckLimits(fields)) {
        return problem;
    }
    // Checked before the blank test, which would otherwise compute size() - 1 on an empty name and
    // wrap around.
    if (fields.name.empty()) {
        return DeviceEntryProblem{DeviceEntryField::Name, "Device name must not be empty!"};
    }
    // The workspace file drops blanks around a value: such a name would change on the next load.
    if (fields.name.find_first_of(" \t") == 0 ||
        fields.name.find_last_of(" \t") == fields.name.size() - 1) {
        return DeviceEntryProblem{DeviceEntryField::Name,
                                  "Device name must not start or end with blanks!"};
    }
    // The comparison is exact and case-sensitive, so whether the device's own current name counts
    // as a clash depends on the list the caller passes.
    if (std::find(otherNames.begin(), otherNames.end(), fields.name) != otherNames.end()) {
        return DeviceEntryProblem{DeviceEntryField::Name, "Device name must be unique!"};
    }
    if (std::string problem = CheckDeviceFolderName(fields.name); !problem.empty()) {
        return DeviceEntryProblem{DeviceEntryField::Name, problem};
    }
    if (fields.address.empty()) {
        return DeviceEntryProblem{DeviceEntryField::Address, "Host address must not be empty!"};
    }
    if (!IsValidHostAddress(fields.address)) {
        return DeviceEntryProblem{DeviceEntryField::Address, "Incorrect host address!"};
    }
    // Runs only after every dialog rule has passed, so the administrator sees the dialog's own
    // messages first.
    return CheckStorable(fields);
}

} // namespace zlk
