/*
 * Validates the backup folder setting in a fixed order, logging and returning false at the first
 * failure.
 */
#include "settings/BackupFolderCheck.h"

#include "log/LogManager.h"
#include "settings/FolderAccess.h"

#include <filesystem>

namespace zlk {

bool CheckBackupFolder(const std::string& folder) {
    if (folder.empty()) {
        Log("ERROR: Backup Folder is empty: ");
        return false;
    }
    if (folder.front() != '/') {
        Log("ERROR: Backup Folder path is relative: %s", folder.c_str());
        return false;
    }
    std::error_code error;
    // create_directory also returns false when the folder already exists, for instance when it
    // appeared meanwhile, so existence is checked again before failing.
    if (!std::filesystem::exists(folder, error) &&
        !std::filesystem::create_directory(folder, error) && !std::filesystem::exists(folder)) {
        Log("ERROR: Create Director failed: %s. GetLastError = %d", folder.c_str(), error.value());
        return false;
    }
    if (!IsFolderAccessible(folder)) {
        Log("ERROR: Access is not permitted: %s", folder.c_str());
        return false;
    }
    return true;
}

} // namespace zlk
