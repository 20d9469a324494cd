#pragma once

#include "cli/CommandLine.h"
#include "engine/AppSettings.h"

#include <iosfwd>
#include <optional>

namespace zlk::cli {

// Where a command writes, and which settings it uses.
struct Context {
    std::ostream& out; // results: a table, or one JSON document with --json
    std::ostream& err; // progress and one-line errors
    // Fixed settings that are never read from or written to the store (the demo's).
    std::optional<AppSettings> settings;
    // Progress and pane lines on `err` (normally when it is a terminal).
    bool showProgress = false;

    // The settings to use: the fixed ones, or the store's (read now).
    [[nodiscard]] AppSettings LoadSettings() const;
};

// Runs one parsed command and returns zlkctl's exit status. Bad input is reported on
// `err` as one line and gives status 2.
int RunCompanion(const Invocation& invocation, Context& context);

// Commands on local files and settings.
int RunClassify(const Invocation& invocation, Context& context);
int RunCheckConfig(const Invocation& invocation, Context& context);
int RunSettingsShow(const Invocation& invocation, Context& context);
int RunSettingsSet(const Invocation& invocation, Context& context);
int RunMailTest(const Invocation& invocation, Context& context);

// Commands on the workspace's device list.
int RunDevicesList(const Invocation& invocation, Context& context);
int RunDevicesAdd(const Invocation& invocation, Context& context);
int RunDevicesEdit(const Invocation& invocation, Context& context);
int RunDevicesRemove(const Invocation& invocation, Context& context);

// Commands on the selected devices.
int RunStatus(const Invocation& invocation, Context& context);
int RunUpdate(const Invocation& invocation, Context& context);
int RunFirmware(const Invocation& invocation, Context& context);
int RunBackup(const Invocation& invocation, Context& context);
int RunRestore(const Invocation& invocation, Context& context);
int RunLanguage(const Invocation& invocation, Context& context);
int RunReboot(const Invocation& invocation, Context& context);
int RunCompany(const Invocation& invocation, Context& context);
int RunScenario(const Invocation& invocation, Context& context);
int RunWatch(const Invocation& invocation, Context& context);

// A simulated fleet in this process and a temporary workspace pointing at it, then the
// inner command against them.
int RunDemo(const Invocation& invocation, Context& context);

} // namespace zlk::cli
