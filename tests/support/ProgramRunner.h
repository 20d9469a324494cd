#pragma once

// Runs a program as a user would: its own process and environment, stdin from a string or
// /dev/null, stdout and stderr captured as they arrive.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace zlk::test {

// One running program. The destructor kills it (if it still runs) and reaps it.
class Child {
public:
    // `input`: written to its stdin, which is then closed; none gives /dev/null.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::optional<std::string>& input);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void Signal(int signal) const;
    // The exit status (128 + signal number when killed by one), or -1 when it still runs
    // after `limit`.
    int Wait(std::chrono::milliseconds limit);
    // Waits until stdout (or stderr) holds `text`; false after `limit`.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit,
                       bool onStderr = false);
    [[nodiscard]] std::string Out() const;
    [[nodiscard]] std::string Err() const;

private:
    void Read(int fd, std::string& into);

    pid_t pid_ = -1;
    int status_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable grew_;
    std::string out_;
    std::string err_;
    std::thread outReader_;
    std::thread errReader_;
};

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// A JSON document flattened by Python's json module into "path=value" entries: object keys
// and array indexes joined by dots ("devices.0.name"), "path.#" for an array's length,
// strings as they are, other values as JSON ("true", "3", "null").
using FlatJson = std::map<std::string, std::string>;
// Parses `text` as exactly one JSON document; on failure the map holds "error".
FlatJson FlattenJson(const std::string& text);

} // namespace zlk::test
