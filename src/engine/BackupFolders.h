#pragma once

// Where a device's backups live, and the only code that creates, moves or deletes a device
// folder outside the protocol's own backup download. Device names come from users and from
// workspace files: a name is used as a folder only when it cannot point anywhere but one
// level inside the backup folder.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace zlk {

// True when `name` is a single folder name: not empty, not "." or "..", no "/" and no NUL.
bool IsFolderName(const std::string& name);

// The device's folder inside `backupFolder`, or nothing when the name is not a folder name
// or the backup folder is not an absolute path.
std::optional<std::filesystem::path> DeviceBackupFolder(const std::string& backupFolder,
                                                        const std::string& name);

enum class FolderMove { Moved, MovedIntoExisting, Failed };

// Moves folder `from` to `to`, copying across file systems. When `to` already exists the
// entries of `from` that `to` lacks are moved into it, and `from` is removed once empty;
// nothing is overwritten. On failure `error` holds the reason.
FolderMove MoveFolder(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& error);

} // namespace zlk
