#pragma once

#include "cli/CommandLine.h"

#include <iosfwd>

namespace zlk::cli {

// Where a command writes: results to `out` (a table, or one JSON document with --json),
// progress and one-line errors to `err`.
struct Streams {
    std::ostream& out;
    std::ostream& err;
};

// Runs one parsed command and returns zlkctl's exit status. Bad input is reported on
// `err` as one line and gives status 2.
int RunCompanion(const Invocation& invocation, Streams streams);

// The commands that need no device: files, settings and the test mail.
int RunClassify(const Invocation& invocation, Streams streams);
int RunCheckConfig(const Invocation& invocation, Streams streams);
int RunSettingsShow(const Invocation& invocation, Streams streams);
int RunSettingsSet(const Invocation& invocation, Streams streams);
int RunMailTest(const Invocation& invocation, Streams streams);

} // namespace zlk::cli
