#pragma once

#include "log/LogManager.h"
#include "mail/MailSettings.h"
#include "support/TempDir.h"

#include <chrono>
#include <string>

namespace zlk::test {

// Waits shortened for tests: long enough for a loaded machine, short enough to fail fast.
inline constexpr std::chrono::milliseconds kShortWait{1500};

inline MailSettings LocalSettings(int port, MailSecurity security = MailSecurity::None) {
    MailSettings settings;
    settings.SmtpHost = "127.0.0.1";
    settings.SmtpPort = port;
    settings.Sender = "console@example.com";
    settings.Recipients = {"admin@example.com"};
    settings.SecurityType = security;
    return settings;
}

// Installs a log manager writing into a fresh folder while it lives.
class LogCapture {
public:
    LogCapture() : manager_(dir_ / "zlk.log") { InstallLogManager(&manager_); }
    ~LogCapture() { InstallLogManager(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] std::string Text() const { return ReadFile(dir_ / "zlk00.log"); }
    [[nodiscard]] std::size_t Count(const std::string& needle) const {
        std::string text = Text();
        std::size_t count = 0;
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
