#pragma once

// Runs /usr/bin/curl as the client of the simulator, so the simulator is checked against a
// client we did not write.

#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace zlk::test {

struct CurlResult {
    int exitCode = -1;
    std::string output; // stdout: the answer body (and whatever -w adds)
};

inline std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Runs curl with the given arguments (each quoted); stderr is discarded.
inline CurlResult RunCurl(const std::vector<std::string>& args) {
    std::string command = "/usr/bin/curl --silent --noproxy '*'";
    for (const auto& arg : args) {
        command += ' ';
        command += ShellQuote(arg);
    }
    command += " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run curl");
    }
    CurlResult result;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace zlk::test
