#pragma once

#include <string>

namespace zlk {

// The backup command's check of the backup folder setting, before any device gets a request.
// Stops at the first failure and logs it: empty ("ERROR: Backup Folder is empty: "), relative
// ("ERROR: Backup Folder path is relative: %s"), missing and cannot be created ("ERROR: Create
// Director failed: %s. GetLastError = %d"), not a folder this process may enter ("ERROR: Access
// is not permitted: %s"). A missing folder is created (its last level only) before the access
// check, which a missing folder would otherwise always fail. The front end shows its own
// message on false. Any thread.
bool CheckBackupFolder(const std::string& folder);

} // namespace zlk
