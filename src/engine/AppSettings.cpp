/*
 * Turns a stored settings record into usable values and checks its mail texts. CorrectSettings
 * runs the five Correct* functions on a freshly read record, and SplitRecipients and
 * JoinRecipients convert between the stored recipients text and the list. MailSettingProblem
 * judges one mail value, and FirstMailSettingProblem applies it to a whole record.
 * BackupFolderNeedsDefault and CheckPeriodMs derive what the engine needs from a corrected record.
 */
#include "engine/AppSettings.h"

#include <algorithm>
#include <cstdint>
#include <unistd.h>
#include <utility>

namespace zlk {
namespace {

// Reinterprets the bits, so -1 becomes 4294967295; CorrectSmtpPort relies on this to catch
// negative ports with its single upper bound.
std::uint32_t AsUnsigned(int value) {
    return static_cast<std::uint32_t>(value);
}

} // namespace

// A negative period would end every wait at once (every device Unknown, every operation
// skipped): it is corrected like a too short one.
int CorrectRequestTimeout(int stored) {
    return stored < 30 ? 30 : stored;
}

// A signed comparison, like CorrectRequestTimeout: a stored -5 becomes 20.
int CorrectPingTimeout(int stored) {
    return stored < 20 ? 20 : stored;
}

int CorrectSmtpPort(int stored) {
    // Through AsUnsigned, a stored -1 reads as 4294967295, which is above 65535 and yields 25,
    // while 0 is caught separately.
    return (stored == 0 || AsUnsigned(stored) > 65535) ? 25 : stored;
}

int CorrectSecurityType(int stored) {
    return (stored < 0 || stored > 2) ? 0 : stored;
}

int CorrectUnsuccessfulPolls(int stored) {
    return stored < 1 ? 1 : stored;
}

void CorrectSettings(AppSettings& settings) {
    settings.requestTimeout = CorrectRequestTimeout(settings.requestTimeout);
    settings.pingTimeout = CorrectPingTimeout(settings.pingTimeout);
    settings.smtpPort = CorrectSmtpPort(settings.smtpPort);
    settings.securityType = CorrectSecurityType(settings.securityType);
    settings.unsuccessfulPolls = CorrectUnsuccessfulPolls(settings.unsuccessfulPolls);
}

std::vector<std::string> SplitRecipients(std::string_view text) {
    std::vector<std::string> recipients;
    while (!text.empty()) {
        // Either separator ends a part, so "a;,b;" gives "a" and "b": the empty part between ";"
        // and "," is dropped, and the trailing ";" leaves empty text, which ends the loop.
        std::size_t separator = text.find_first_of(";,");
        std::string_view part = text.substr(0, separator);
        text =
            separator == std::string_view::npos ? std::string_view{} : text.substr(separator + 1);
        if (!part.empty()) {
            recipients.emplace_back(part);
        }
    }
    return recipients;
}

std::string JoinRecipients(const std::vector<std::string>& recipients) {
    std::string joined;
    for (const std::string& recipient : recipients) {
        if (!joined.empty()) {
            joined += ';';
        }
        joined += recipient;
    }
    return joined;
}

std::string MailSettingProblem(std::string_view key, std::string_view value) {
    // The byte is cast to unsigned char, so bytes from 0x80 up (UTF-8 letters) pass, and only C0
    // controls and DEL are refused.
    const bool control = std::any_of(value.begin(), value.end(),
                                     [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    // Control characters are checked before length, so an overlong value holding a line break
    // reports the line break.
    if (control) {
        return std::string(key) + " must not hold line breaks or control characters";
    }
    const std::size_t most = key == "Recipients" ? kMaxRecipientsText : kMaxMailSettingText;
    if (value.size() > most) {
        return std::string(key) + " is too long (at most " + std::to_string(most) + " characters)";
    }
    return {};
}

std::string FirstMailSettingProblem(const AppSettings& settings) {
    // The order of this table decides which problem is reported first. Recipients is checked as
    // its joined text, so the ";" separators count towards its 4096 limit.
    const std::pair<std::string_view, std::string> texts[] = {
        {"SmtpHost", settings.smtpHost},
        {"Sender", settings.sender},
        {"Recipients", JoinRecipients(settings.recipients)},
        {"SmtpUser", settings.smtpUser},
        {"SmtpPass", settings.smtpPass}};
    for (const auto& [key, value] : texts) {
        std::string problem = MailSettingProblem(key, value);
        if (!problem.empty()) {
            return problem;
        }
    }
    return {};
}

bool BackupFolderNeedsDefault(const std::string& folder) {
    // access() checks against the process's real user, and a folder that vanished or lost
    // permissions also falls back to the default.
    return folder.empty() || folder.front() != '/' || ::access(folder.c_str(), R_OK | X_OK) != 0;
}

std::uint64_t CheckPeriodMs(const AppSettings& settings) {
    // The value is widened to 64 bits before multiplying, so 30 gives 30000, and even 4294967295
    // seconds gives 4294967295000 without wrapping.
    return std::uint64_t{AsUnsigned(settings.pingTimeout)} * 1000U;
}

} // namespace zlk
