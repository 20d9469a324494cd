#pragma once

#include "log/LogManager.h"
#include "mail/MailSettings.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace zlk::test {

// Waits shortened for tests: long enough for a loaded machine, short enough to fail fast.
inline constexpr std::chrono::milliseconds kShortWait{1500};

// Tests override fields afterwards, such as the recipients or the login; security defaults to a
// plain connection.
inline MailSettings LocalSettings(int port, MailSecurity security = MailSecurity::None) {
    MailSettings settings;
    settings.smtpHost = "127.0.0.1";
    settings.smtpPort = port;
    settings.sender = "console@example.com";
    settings.recipients = {"admin@example.com"};
    settings.securityType = security;
    return settings;
}

// A port on 127.0.0.1 that nobody listens on: bound, so no one else takes it meanwhile.
class UnusedPort {
public:
    // The zero-initialised address has port 0, so bind lets the kernel pick a free loopback port
    // and getsockname reads back which; with no listen, connections to it are refused.
    UnusedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot reserve a port");
        }
        // The port comes back in network byte order, hence ntohs.
        port_ = ntohs(address.sin_port);
    }
    ~UnusedPort() { ::close(fd_); }
    // Copying or moving is deleted because two objects would close the same descriptor.
    UnusedPort(const UnusedPort&) = delete;
    UnusedPort& operator=(const UnusedPort&) = delete;
    UnusedPort(UnusedPort&&) = delete;
    UnusedPort& operator=(UnusedPort&&) = delete;

    [[nodiscard]] int Port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// Installs a log manager writing into a fresh folder while it lives.
class LogCapture {
public:
    // dir_ is declared before manager_, so the folder exists before the manager is built; the
    // destructor uninstalls the manager before either member is destroyed.
    LogCapture() : manager_(dir_ / "zlk.log") { InstallLogManager(&manager_); }
    ~LogCapture() { InstallLogManager(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    LogCapture(LogCapture&&) = delete;
    LogCapture& operator=(LogCapture&&) = delete;

    // Reads the file again on every call, so each count sees everything logged up to then.
    [[nodiscard]] std::string Text() const { return ReadFile(dir_ / "zlk00.log"); }
    [[nodiscard]] std::size_t Count(const std::string& needle) const {
        std::string text = Text();
        std::size_t count = 0;
        // The search resumes one character past each hit, so overlapping matches count: "aa"
        // occurs twice in "aaa".
        for (std::size_t at = text.find(needle); at != std::string::npos;
             at = text.find(needle, at + 1)) {
            ++count;
        }
        return count;
    }

private:
    TempDir dir_;
    LogManager manager_;
};

} // namespace zlk::test
