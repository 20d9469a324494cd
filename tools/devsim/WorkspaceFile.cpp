/*
 * Produces the workspace text for a simulator's devices and saves it atomically. WorkspaceText
 * reads each device's config and port through the simulator's public accessors, and
 * WriteWorkspaceFile writes that text to a temporary file, syncs it to disk and renames it over
 * the target.
 */
#include "devsim/WorkspaceFile.h"

#include "engine/PasswordScrambling.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace zlk::devsim {
namespace {

// The value goes in as is, without escaping, so a value holding CR LF or '=' would change the
// file's structure.
void Line(std::string& text, const char* key, const std::string& value) {
    text += key;
    text += '=';
    text += value;
    text += "\r\n";
}

} // namespace

// Each device becomes one braced section. A secure device on port 41000 gets port=80 and
// sport=41000; a plain one on 41000 gets port=41000 and sport=443.
std::string WorkspaceText(const DeviceSimulator& simulator, const std::string& group) {
    std::string text;
    for (std::size_t i = 0; i < simulator.DeviceCount(); ++i) {
        const DeviceConfig config = simulator.Config(i);
        const std::string port = std::to_string(simulator.Port(i));
        text += "{\r\n";
        Line(text, "name", config.name);
        Line(text, "group", group);
        Line(text, "address", "127.0.0.1");
        Line(text, "secure", config.secure ? "1" : "0");
        // The port the device does not use keeps its usual value.
        Line(text, "port", config.secure ? "80" : port);
        Line(text, "sport", config.secure ? port : "443");
        Line(text, "username", config.username);
        Line(text, "password", ScramblePassword(config.password));
        Line(text, "sel", "1");
        Line(text, "descr",
             std::string("Simulated ") + (config.secure ? "HTTPS" : "HTTP") + " device " +
                 std::to_string(i));
        Line(text, "sendmail", "0");
        text += "}\r\n";
    }
    return text;
}

void WriteWorkspaceFile(const DeviceSimulator& simulator, const std::string& path) {
    // Uses the default group name.
    const std::string text = WorkspaceText(simulator);
    const std::string temporary = path + ".tmp";
    // The 0600 mode applies when the temporary is created; O_TRUNC empties a temporary left from
    // an earlier failed write.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + temporary + ": " + std::strerror(errno));
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        // A write interrupted by a signal is retried, and a short write continues from where it
        // stopped.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = errno;
            close(fd);
            unlink(temporary.c_str());
            throw std::runtime_error("cannot write " + temporary + ": " + std::strerror(error));
        }
        written += static_cast<std::size_t>(n);
    }
    // fsync comes before the rename so the data is on disk before it appears under path; the chain
    // stops at the first failure, and the temporary is removed on each failure.
    if (fsync(fd) != 0 || close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
    }
}

} // namespace zlk::devsim
