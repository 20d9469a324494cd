/*
 * Reads and writes the application settings by their stored names, as text. Keys() holds a getter
 * and a setter for each name. The setters parse the text, check or correct ranges, and throw
 * InputError with a readable message on bad input. SettingText and SetSetting find a name through
 * FindKey. SettingsKeyNames gives the names in file order, which the alphabetically sorted map
 * cannot provide.
 */
#include "cli/SettingsKeys.h"

#include "cli/CliErrors.h"
#include "settings/FolderAccess.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>

namespace zlk::cli {
namespace {

int ParseInt(std::string_view key, const std::string& value) {
    int number = 0;
    // The whole text must be one number: "12a", " 12", "+12", an empty text and anything outside
    // int are all refused.
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec != std::errc() || end != value.data() + value.size()) {
        throw InputError(std::string(key) + " needs a whole number, not \"" + value + "\"");
    }
    return number;
}

bool ParseBool(std::string_view key, std::string value) {
    // Lowercases a copy, so "Yes" and "ON" are accepted as well.
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (value == "1" || value == "true" || value == "yes" || value == "on") {
        return true;
    }
    if (value == "0" || value == "false" || value == "no" || value == "off") {
        return false;
    }
    throw InputError(std::string(key) + " needs 1 or 0 (true or false), not \"" + value + "\"");
}

void CheckRange(int value, int low, int high, const char* message) {
    if (value < low || value > high) {
        throw InputError(message);
    }
}

std::string TextValue(std::string_view key, const std::string& value) {
    // Text settings pass through MailSettingProblem; a non-empty answer is thrown as the message.
    if (std::string problem = MailSettingProblem(key, value); !problem.empty()) {
        throw InputError(problem);
    }
    return value;
}

std::vector<std::string> SplitOnSeparatorsAndBlanks(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    // The appended ";" flushes the last part. "a@x, b@y;;c" gives a@x, b@y and c; empty parts from
    // doubled separators are dropped, and an empty text gives no recipients.
    for (char c : text + ";") {
        if (c == ',' || c == ';' || c == ' ') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    return parts;
}

std::string BackupFolderValue(const std::string& value) {
    if (value.empty()) {
        throw InputError("Please select backup folder.");
    }
    if (value.front() != '/') {
        throw InputError("Specified backup files folder is a relative path. Please, specify an "
                         "absolute path.");
    }
    if (!IsFolderAccessible(value)) {
        throw InputError("Access denied to specified backup files folder.");
    }
    // Stored with a trailing slash: "/srv/bak" becomes "/srv/bak/".
    return value.back() == '/' ? value : value + "/";
}

struct Key {
    std::function<std::string(const AppSettings&)> get;
    std::function<void(AppSettings&, const std::string&)> set;
};

std::string Flag(bool value) {
    return value ? "1" : "0";
}

// std::less<> lets find take a string_view without building a string. The map is built once on
// first use and sorted by name, not in file order.
const std::map<std::string_view, Key, std::less<>>& Keys() {
    static const std::map<std::string_view, Key, std::less<>> keys{
        {"RequestTimeout",
         {[](const AppSettings& s) { return std::to_string(s.requestTimeout); },
          [](AppSettings& s, const std::string& v) {
              // An out-of-range timeout is corrected by CorrectRequestTimeout rather than refused.
              s.requestTimeout = CorrectRequestTimeout(ParseInt("RequestTimeout", v));
          }}},
        {"PingTimeout",
         {[](const AppSettings& s) { return std::to_string(s.pingTimeout); },
          [](AppSettings& s, const std::string& v) {
              int period = ParseInt("PingTimeout", v);
              CheckRange(period, 20, 3600,
                         "Device check period should be between 20 and 3600 seconds.");
              s.pingTimeout = period;
          }}},
        {"IgnoreInvalidCN",
         {[](const AppSettings& s) { return Flag(s.ignoreUnknownAuthority); },
          [](AppSettings& s, const std::string& v) {
              s.ignoreUnknownAuthority = ParseBool("IgnoreInvalidCN", v);
          }}},
        {"IgnoreInvalidDate",
         {[](const AppSettings& s) { return Flag(s.ignoreInvalidDate); },
          [](AppSettings& s, const std::string& v) {
              s.ignoreInvalidDate = ParseBool("IgnoreInvalidDate", v);
          }}},
        {"IgnoreInvalidName",
         {[](const AppSettings& s) { return Flag(s.ignoreInvalidName); },
          [](AppSettings& s, const std::string& v) {
              s.ignoreInvalidName = ParseBool("IgnoreInvalidName", v);
          }}},
        {"BackupFolder",
         {[](const AppSettings& s) { return s.backupFolder; },
          [](AppSettings& s, const std::string& v) { s.backupFolder = BackupFolderValue(v); }}},
        {"SmtpHost",
         {[](const AppSettings& s) { return s.smtpHost; },
          [](AppSettings& s, const std::string& v) { s.smtpHost = TextValue("SmtpHost", v); }}},
        {"SmtpPort",
         {[](const AppSettings& s) { return std::to_string(s.smtpPort); },
          [](AppSettings& s, const std::string& v) {
              int port = ParseInt("SmtpPort", v);
              CheckRange(port, 1, 65535, "SMTP port should be between 1 and 65535 seconds.");
              s.smtpPort = port;
          }}},
        {"Recipients",
         {[](const AppSettings& s) { return JoinRecipients(s.recipients); },
          [](AppSettings& s, const std::string& v) {
              s.recipients = SplitOnSeparatorsAndBlanks(TextValue("Recipients", v));
          }}},
        {"Sender",
         {[](const AppSettings& s) { return s.sender; },
          [](AppSettings& s, const std::string& v) { s.sender = TextValue("Sender", v); }}},
        {"CheckAuth",
         {[](const AppSettings& s) { return Flag(s.checkAuth); },
          [](AppSettings& s, const std::string& v) { s.checkAuth = ParseBool("CheckAuth", v); }}},
        {"SmtpUser",
         {[](const AppSettings& s) { return s.smtpUser; },
          [](AppSettings& s, const std::string& v) { s.smtpUser = TextValue("SmtpUser", v); }}},
        {"SmtpPass",
         {[](const AppSettings& s) { return s.smtpPass; },
          [](AppSettings& s, const std::string& v) { s.smtpPass = TextValue("SmtpPass", v); }}},
        {"SecurityType",
         {[](const AppSettings& s) { return std::to_string(s.securityType); },
          [](AppSettings& s, const std::string& v) {
              int type = ParseInt("SecurityType", v);
              CheckRange(type, 0, 2, "SecurityType must be 0 (none), 1 (STARTTLS) or 2 (TLS).");
              s.securityType = type;
          }}},
        {"UnsuccessfullPolls",
         {[](const AppSettings& s) { return std::to_string(s.unsuccessfulPolls); },
          [](AppSettings& s, const std::string& v) {
              int polls = ParseInt("UnsuccessfullPolls", v);
              // The settings dialog replaces a count outside 1..10000 by 3.
              s.unsuccessfulPolls = polls < 1 || polls > 10000 ? 3 : polls;
          }}},
    };
    return keys;
}

const Key& FindKey(std::string_view key) {
    auto it = Keys().find(key);
    if (it == Keys().end()) {
        throw InputError("unknown setting \"" + std::string(key) +
                         "\" (see: zlkctl settings show)");
    }
    return it->second;
}

} // namespace

// Must list the same names as Keys(): FindKey throws "unknown setting" for any name missing there.
const std::vector<std::string_view>& SettingsKeyNames() {
    static const std::vector<std::string_view> names{
        "RequestTimeout",    "PingTimeout",  "IgnoreInvalidCN",   "IgnoreInvalidDate",
        "IgnoreInvalidName", "BackupFolder", "SmtpHost",          "SmtpPort",
        "Recipients",        "Sender",       "CheckAuth",         "SmtpUser",
        "SmtpPass",          "SecurityType", "UnsuccessfullPolls"};
    return names;
}

std::string SettingText(const AppSettings& settings, std::string_view key, bool reveal) {
    std::string text = FindKey(key).get(settings);
    // An empty password stays empty so it is visible that none is set; with reveal the real text
    // is returned.
    if (key == "SmtpPass" && !reveal && !text.empty()) {
        return "********";
    }
    return text;
}

void SetSetting(AppSettings& settings, std::string_view key, const std::string& value) {
    // Works on a copy, so an InputError from the setter leaves settings as they were; the caller's
    // settings change only after the setter returns.
    AppSettings changed = settings;
    FindKey(key).set(changed, value);
    settings = std::move(changed);
}

} // namespace zlk::cli
