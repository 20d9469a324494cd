// zlkctl: the console's headless companion.

#include "cli/CliErrors.h"
#include "cli/Companion.h"
#include "log/LogManager.h"
#include "settings/StandardFolders.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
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
    int status = zlk::cli::kExitBadInput;
    try {
        status = zlk::cli::RunCompanion(invocation, {std::cout, std::cerr});
    } catch (const zlk::cli::UsageError& e) {
        std::cerr << "zlkctl: " << e.what() << "\n";
    }
    std::cout.flush();
    zlk::InstallLogManager(nullptr);
    return status;
}
