/*
 * Turns the workspace file syntax's verdict on a value into the message shown to the user. It also
 * checks a device's fields as a whole and whether a name can serve as a backup folder.
 */
#include "engine/WorkspaceFields.h"

#include "engine/BackupFolders.h"
#include "engine/DeviceListFile.h"
#include "engine/PasswordScrambling.h"

#include <utility>

namespace zlk {

std::size_t MaxWorkspaceValue(std::string_view key) {
    return MaxValueLength(DeviceListSyntax(), key);
}

std::string CheckWorkspaceValue(std::string_view key, std::string_view value) {
    if (CanStoreEntry(DeviceListSyntax(), key, value)) {
        return {};
    }
    // Once storing is refused, excess length is reported first; any other refusal gets the generic
    // message.
    if (value.size() > MaxWorkspaceValue(key)) {
        return "The value of \"" + std::string(key) + "\" is too long (at most " +
               std::to_string(MaxWorkspaceValue(key)) + " bytes)!";
    }
    return "The value of \"" + std::string(key) + "\" cannot be stored in the workspace file!";
}

std::string CheckBoardFields(const DeviceFields& fields) {
    // The keys are the workspace line keys, so each value's length limit depends on its key. The
    // array order is the order in which problems are reported.
    const std::pair<const char*, const std::string*> texts[] = {
        {"name", &fields.name},         {"group", &fields.group}, {"address", &fields.address},
        {"port", &fields.port},         {"sport", &fields.sport}, {"username", &fields.username},
        {"password", &fields.password}, {"descr", &fields.descr},
    };
    for (const auto& [key, value] : texts) {
        std::string problem = CheckWorkspaceValue(key, *value);
        if (!problem.empty()) {
            return problem;
        }
    }
    // This test runs only after every line check passed, on the password as entered.
    if (fields.password.size() > kMaxPasswordLength) {
        return "The password is too long (at most " + std::to_string(kMaxPasswordLength) +
               " bytes)!";
    }
    return {};
}

std::string CheckDeviceFolderName(const std::string& name) {
    // An empty name passes here and is left to the dialog.
    if (name.empty() || IsFolderName(name)) {
        return {};
    }
    return "Device name must not contain path separators!";
}

} // namespace zlk
