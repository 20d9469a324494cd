#pragma once

// Runs the built zlkctl program as a user would (see support/ProgramRunner.h), in its own
// environment: a temporary home, configuration and state folder, so the real user's settings
// are never touched.

#include "support/ProgramRunner.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zlk::test {

// A private environment for zlkctl: folders under `root`.
class ZlkctlEnvironment {
public:
    explicit ZlkctlEnvironment(const std::string& root);

    [[nodiscard]] std::vector<std::string> Variables() const;
    RunResult Run(const std::vector<std::string>& args,
                  const std::optional<std::string>& input = std::nullopt,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    [[nodiscard]] std::unique_ptr<Child> Start(const std::vector<std::string>& args) const;
    // The settings file zlkctl reads and writes in this environment.
    [[nodiscard]] std::string SettingsFile() const;

    std::string home;
    std::string config;
    std::string state;
};

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string Sha256Hex(const std::string& bytes);

} // namespace zlk::test
