#pragma once

#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zlk::cli {

// Bad usage: an unknown command or option, a missing or extra argument. The message is one
// line naming what is wrong; zlkctl prints it and exits with status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Which devices a command acts on. Empty: the devices checked in the workspace.
struct Selection {
    bool all = false;
    std::vector<std::string> groups;
    std::vector<std::string> devices;

    [[nodiscard]] bool Default() const { return !all && groups.empty() && devices.empty(); }
};

// One parsed command line.
struct Invocation {
    std::string workspace;
    bool json = false;
    Selection selection;
    std::string command; // "status", "devices add", …; "help" or "version" for those requests
    std::vector<std::string> arguments;
    std::map<std::string, std::vector<std::string>, std::less<>> options; // "--port" -> values

    [[nodiscard]] bool Has(std::string_view option) const { return options.contains(option); }
    [[nodiscard]] std::optional<std::string> Value(std::string_view option) const;
    // For `demo COMMAND…`: the inner command line, parsed the same way.
    std::vector<std::string> inner;
};

// Parses the arguments after the program name. Throws UsageError.
Invocation ParseCommandLine(std::span<const std::string> args);

// The full usage text, one command per line.
std::string UsageText();

} // namespace zlk::cli
