// zlkctl: the console's headless companion.

#include "cli/CliErrors.h"
#include "cli/Companion.h"
#include "cli/StopSignals.h"
#include "log/LogManager.h"
#include "settings/StandardFolders.h"

#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char* argv[]) {
    // Before any thread starts, so that every thread leaves SIGINT and SIGTERM to it.
    zlk::cli::StopSignals signals;
    std::vector<std::string> args(argv + 1, argv + argc);
    zlk::cli::Invocation invocation;
    try {
        invocation = zlk::cli::ParseCommandLine(args);
    } catch (const zlk::cli::UsageError& e) {
        std::cerr << "zlkctl: " << e.what() << "\n";
        return zlk::cli::kExitBadInput;
    }
    // The same rotating log files as the console.
    auto log = std::make_unique<zlk::LogManager>(zlk::LogFolder() + "zlk.log");
    zlk::InstallLogManager(log.get());
    zlk::cli::Context context{std::cout, std::cerr, std::nullopt, ::isatty(STDERR_FILENO) == 1};
    int status = zlk::cli::kExitBadInput;
    try {
        status = zlk::cli::RunCompanion(invocation, context);
    } catch (const zlk::cli::UsageError& e) {
        std::cerr << "zlkctl: " << e.what() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "zlkctl: " << e.what() << "\n";
        status = zlk::cli::kExitFailed;
    }
    std::cout.flush();
    zlk::InstallLogManager(nullptr);
    return status;
}
