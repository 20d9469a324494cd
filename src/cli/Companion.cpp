#include "cli/Companion.h"

#include "cli/CliErrors.h"
#include "zlk/Version.h"

#include <functional>
#include <map>
#include <ostream>

namespace zlk::cli {

int RunCompanion(const Invocation& invocation, Streams streams) {
    using Command = std::function<int(const Invocation&, Streams)>;
    static const std::map<std::string, Command, std::less<>> commands{
        {"classify", RunClassify},          {"check-config", RunCheckConfig},
        {"settings show", RunSettingsShow}, {"settings set", RunSettingsSet},
        {"mail test", RunMailTest},
    };
    if (invocation.command == "help") {
        streams.out << UsageText();
        return kExitOk;
    }
    if (invocation.command == "version") {
        streams.out << "zlkctl " << kVersionText << "\n";
        return kExitOk;
    }
    auto it = commands.find(invocation.command);
    if (it == commands.end()) {
        throw UsageError("command '" + invocation.command + "' is not available in this build");
    }
    try {
        return it->second(invocation, streams);
    } catch (const InputError& e) {
        streams.err << "zlkctl: " << e.what() << "\n";
        return kExitBadInput;
    }
}

} // namespace zlk::cli
