/*
 * Dispatches a parsed invocation to the handler registered for its command name. A thrown
 * InputError becomes one line on err and exit status 2, while a UsageError propagates to the
 * caller. help and version are answered before the lookup, since they have no handler in the
 * table.
 */
#include "cli/Companion.h"

#include "cli/CliErrors.h"
#include "settings/SettingsStore.h"
#include "zlk/Version.h"

#include <functional>
#include <map>
#include <ostream>

namespace zlk::cli {

// Fixed settings, when present, are returned and the store is never touched. Otherwise the store
// is read on every call, so repeated calls see any change saved in between.
AppSettings Context::LoadSettings() const {
    if (settings) {
        return *settings;
    }
    return SettingsStore().Read();
}

int RunCompanion(const Invocation& invocation, Context& context) {
    using Command = std::function<int(const Invocation&, Context&)>;
    static const std::map<std::string, Command, std::less<>> commands{
        {"classify", RunClassify},
        {"check-config", RunCheckConfig},
        {"settings show", RunSettingsShow},
        {"settings set", RunSettingsSet},
        {"mail test", RunMailTest},
        {"devices list", RunDevicesList},
        {"devices add", RunDevicesAdd},
        {"devices edit", RunDevicesEdit},
        {"devices remove", RunDevicesRemove},
        {"status", RunStatus},
        {"update", RunUpdate},
        {"firmware", RunFirmware},
        {"backup", RunBackup},
        {"restore", RunRestore},
        {"language", RunLanguage},
        {"reboot", RunReboot},
        {"company", RunCompany},
        {"scenario", RunScenario},
        {"watch", RunWatch},
        {"demo", RunDemo},
    };
    if (invocation.command == "help") {
        context.out << UsageText();
        return kExitOk;
    }
    if (invocation.command == "version") {
        context.out << "zlkctl " << kVersionText << "\n";
        return kExitOk;
    }
    auto it = commands.find(invocation.command);
    // A command the parser's table accepts but that has no handler here is reported as an unknown
    // command.
    if (it == commands.end()) {
        throw UsageError("unknown command '" + invocation.command + "'");
    }
    try {
        return it->second(invocation, context);
    } catch (const InputError& e) {
        context.err << "zlkctl: " << e.what() << "\n";
        return kExitBadInput;
    }
}

} // namespace zlk::cli
