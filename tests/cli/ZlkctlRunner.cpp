/*
 * Gives each zlkctl run a private environment: the constructor creates home, configuration and
 * state folders under one root, and Variables turns them into the only environment the program
 * sees. Run starts the program, waits and returns its status and output, while Start leaves the
 * child running for the caller to control. Sha256Hex hashes bytes with the simulator's own SHA-256
 * for comparing uploaded files.
 */
#include "ZlkctlRunner.h"

#include "devsim/Sha256.h"

#include <cstdlib>
#include <filesystem>

namespace zlk::test {

// Created up front so the program finds its folders already there; an existing folder is not an
// error for create_directories.
ZlkctlEnvironment::ZlkctlEnvironment(const std::string& root)
    : home(root + "/home"), config(root + "/config"), state(root + "/state") {
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(state);
}

std::vector<std::string> ZlkctlEnvironment::Variables() const {
    // A fixed environment rather than the caller's, so the tester's own HOME and XDG folders never
    // reach zlkctl.
    std::vector<std::string> vars{"HOME=" + home, "XDG_CONFIG_HOME=" + config,
                                  "XDG_STATE_HOME=" + state, "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    // Sanitizer builds: the program reports as the test does.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        // Copied only when set in the test's own environment.
        if (const char* value = std::getenv(name)) {
            vars.push_back(std::string(name) + "=" + value);
        }
    }
    return vars;
}

RunResult ZlkctlEnvironment::Run(const std::vector<std::string>& args,
                                 const std::optional<std::string>& input,
                                 std::chrono::milliseconds limit) const {
    std::vector<std::string> argv{ZLKCTL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv, Variables(), input);
    RunResult result;
    // Output is read only after Wait returns, that is once the program has ended or the limit has
    // run out.
    result.status = child.Wait(limit);
    result.out = child.Out();
    result.err = child.Err();
    return result;
}

std::unique_ptr<Child> ZlkctlEnvironment::Start(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{ZLKCTL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    // No input is given; the caller must Wait on, or Signal, the returned child.
    return std::make_unique<Child>(argv, Variables(), std::nullopt);
}

std::string ZlkctlEnvironment::SettingsFile() const {
    // Under the folder passed as XDG_CONFIG_HOME, so it is the file the program opens in this
    // environment.
    return config + "/Norvane Technologies/ZLK.conf";
}

std::string Sha256Hex(const std::string& bytes) {
    devsim::Sha256 sha;
    sha.Update(bytes.data(), bytes.size());
    return sha.HexDigest();
}

} // namespace zlk::test
