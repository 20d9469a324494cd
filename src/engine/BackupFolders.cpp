#include "engine/BackupFolders.h"

#include <cerrno>

namespace zlk {
namespace fs = std::filesystem;

bool IsFolderName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

std::optional<fs::path> DeviceBackupFolder(const std::string& backupFolder,
                                           const std::string& name) {
    if (!IsFolderName(name) || backupFolder.empty() || backupFolder.front() != '/') {
        return std::nullopt;
    }
    return fs::path(backupFolder) / name;
}

namespace {

// rename, or copy and remove when the two are on different file systems.
void MoveEntry(const fs::path& from, const fs::path& to, std::error_code& error) {
    fs::rename(from, to, error);
    if (error != std::errc::cross_device_link) {
        return;
    }
    error.clear();
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (!error) {
        fs::remove_all(from, error);
    }
}

} // namespace

FolderMove MoveFolder(const fs::path& from, const fs::path& to, std::error_code& error) {
    error.clear();
    if (!fs::is_directory(fs::symlink_status(from, error))) {
        if (!error) {
            error = std::make_error_code(std::errc::no_such_file_or_directory);
        }
        return FolderMove::Failed;
    }
    if (!fs::exists(fs::symlink_status(to, error))) {
        error.clear();
        MoveEntry(from, to, error);
        return error ? FolderMove::Failed : FolderMove::Moved;
    }
    if (!fs::is_directory(to, error)) {
        error = std::make_error_code(std::errc::file_exists);
        return FolderMove::Failed;
    }
    // Merge without overwriting, on purpose: an entry that exists in both stays where it was,
    // so renaming a device onto another's name never destroys a backup of either.
    for (const fs::directory_entry& entry : fs::directory_iterator(from, error)) {
        fs::path target = to / entry.path().filename();
        std::error_code ignored;
        if (!fs::exists(fs::symlink_status(target, ignored))) {
            MoveEntry(entry.path(), target, error);
            if (error) {
                return FolderMove::Failed;
            }
        }
    }
    if (error) {
        return FolderMove::Failed;
    }
    std::error_code ignored;
    fs::remove(from, ignored); // only when empty: a kept entry keeps its folder
    return FolderMove::MovedIntoExisting;
}

} // namespace zlk
