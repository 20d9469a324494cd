#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zlk {

// The fifteen application settings that change how the console talks to devices and to the
// mail server. In memory the integers are 32-bit and the texts byte strings; the values are
// already corrected (see the Correct* functions), except right after a raw read.
//
// Reading and writing the store is not done here: the settings layer fills this record
// (applying the corrections below) and writes it back.
struct AppSettings {
    int requestTimeout = 60; // "RequestTimeout", seconds of inactivity before an exchange fails
    int pingTimeout = 30;    // "PingTimeout", device status check period in seconds
    bool ignoreUnknownAuthority =
        true;                      // "IgnoreInvalidCN", tolerate an unknown certificate authority
    bool ignoreInvalidDate = true; // "IgnoreInvalidDate", tolerate a bad certificate date
    bool ignoreInvalidName = true; // "IgnoreInvalidName", tolerate a certificate for another name
    std::string backupFolder;      // "BackupFolder", ends in "/" or is empty (unusable)
    std::string smtpHost;          // "SmtpHost"
    int smtpPort = 25;             // "SmtpPort"
    std::vector<std::string> recipients; // "Recipients", stored joined by ";"
    std::string sender;                  // "Sender"
    bool checkAuth = false;              // "CheckAuth", log in to the SMTP server
    std::string smtpUser;                // "SmtpUser"
    std::string smtpPass;                // "SmtpPass", plain text
    int securityType = 0;                // "SecurityType": 0 none, 1 STARTTLS, 2 TLS at once
    int unsuccessfulPolls = 3;           // "UnsuccessfullPolls", failed checks before a mail

    bool operator==(const AppSettings&) const = default;
};

// Read-time corrections. Pure functions of the stored value; each returns the value to use.
// The two time-outs and the SMTP port compare unsigned (a stored value that reads as a huge
// unsigned number, such as -1, is left as it is); the others compare signed.
int CorrectRequestTimeout(int stored);    // below 30 (negatives too) -> 30
int CorrectPingTimeout(int stored);       // below 20 (negatives too) -> 20
int CorrectSmtpPort(int stored);          // 0 or above 65535 -> 25
int CorrectSecurityType(int stored);      // below 0 or above 2 -> 0
int CorrectUnsuccessfulPolls(int stored); // below 1 -> 1

// Applies the five corrections above to a record read from the store.
void CorrectSettings(AppSettings& settings);

// The stored "Recipients" text as a list: parts separated by ";" or ",", empty parts skipped,
// blanks kept as they are.
std::vector<std::string> SplitRecipients(std::string_view text);
// The list as stored: joined by ";" with no blanks; empty text for an empty list.
std::string JoinRecipients(const std::vector<std::string>& recipients);

// Mail settings go into SMTP commands and headers line by line: a line break or NUL would end
// (or forge) a command, and an absurd length fails only when a mail is sent. Why `value` cannot
// be the mail setting `key` ("SmtpHost", "Sender", "Recipients" as typed, "SmtpUser",
// "SmtpPass"): "<key> must not hold line breaks or control characters" or "<key> is too long
// (at most N characters)"; empty when it can.
inline constexpr std::size_t kMaxMailSettingText = 255;
inline constexpr std::size_t kMaxRecipientsText = 4096;
std::string MailSettingProblem(std::string_view key, std::string_view value);

// The first mail setting of `settings` that MailSettingProblem refuses, as its message; empty
// when every one is usable. For values that did not come through a check: a hand-edited store.
std::string FirstMailSettingProblem(const AppSettings& settings);

// True when a configured backup folder cannot be used and the default folder must be prepared
// instead: empty, relative, or not readable and searchable by this user.
bool BackupFolderNeedsDefault(const std::string& folder);

// The status check period in milliseconds, computed without overflow (the period is read
// unsigned, so a stored -1 means a very long period, not a negative one).
std::uint64_t CheckPeriodMs(const AppSettings& settings);

// The one settings record of the application, shared by the user-interface thread (the only
// writer) and every device worker and the mail code (readers). Thread-safe; readers take a
// complete copy, so they never see a half-changed record. Held by std::shared_ptr so that a
// worker that outlives its device still has valid settings.
class SharedSettings {
public:
    SharedSettings() = default;
    explicit SharedSettings(AppSettings initial) : settings_(std::move(initial)) {}
    SharedSettings(const SharedSettings&) = delete;
    SharedSettings& operator=(const SharedSettings&) = delete;

    [[nodiscard]] AppSettings Snapshot() const {
        std::lock_guard lock(mutex_);
        return settings_;
    }
    void Replace(AppSettings settings) {
        std::lock_guard lock(mutex_);
        settings_ = std::move(settings);
    }
    // Changes some values in place, atomically for readers: change(AppSettings&).
    template <class Change> void Update(Change&& change) {
        std::lock_guard lock(mutex_);
        change(settings_);
    }

private:
    mutable std::mutex mutex_;
    AppSettings settings_;
};

} // namespace zlk
