/*
 * Builds per-user folders from a base path and a list of fixed levels. PrepareFolder creates the
 * base with any missing parents, then each level one at a time, and both the log folder and the
 * default backup folder go through it. LogFolder falls back to a path beside the executable, or in
 * the working folder, without creating it.
 */
#include "settings/StandardFolders.h"

#include <QStandardPaths>
#include <cstdlib>
#include <filesystem>

namespace zlk {
namespace {

namespace fs = std::filesystem;

std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path;
}

// A level that exists as a folder (or a link to one) is used; anything else must be created.
bool EnsureFolder(const fs::path& path) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
        return true;
    }
    // Only reached when the level is not a folder, so a plain file already standing at that level
    // makes create_directory fail and fails the whole step.
    return fs::create_directory(path, error) && !error;
}

} // namespace

std::optional<std::string> PrepareFolder(const std::string& base,
                                         std::initializer_list<std::string_view> levels) {
    if (base.empty()) {
        return std::nullopt;
    }
    std::error_code error;
    fs::path path(base);
    // Checked again after creating, so that an error or a base that is still not a folder stops
    // before any level is added.
    if (!fs::is_directory(path, error)) {
        fs::create_directories(path, error);
        if (error || !fs::is_directory(path, error)) {
            return std::nullopt;
        }
    }
    for (std::string_view level : levels) {
        path /= level;
        if (!EnsureFolder(path)) {
            return std::nullopt;
        }
    }
    // The final "/" lets callers append a file or device name directly.
    return WithSlash(path.string());
}

std::string StateHomeFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored in favour of HOME.
    if (state != nullptr && state[0] == '/') {
        return state;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state";
    }
    return {};
}

std::optional<std::string> PrepareLogFolder() {
    return PrepareFolder(StateHomeFolder(), {kCompanyFolderName, kProductFolderName, "Logs"});
}

std::string LogFolder() {
    if (std::optional<std::string> folder = PrepareLogFolder()) {
        return *folder;
    }
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    std::string beside =
        error ? fs::current_path(error).string() : executable.parent_path().string();
    return WithSlash(beside) + "logs/";
}

std::optional<std::string> PrepareDefaultBackupFolder() {
    // An empty location from Qt makes PrepareFolder return nullopt at once.
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return PrepareFolder(documents.toStdString(),
                         {kCompanyFolderName, kProductFolderName, "Backup"});
}

} // namespace zlk
