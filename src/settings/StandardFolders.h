#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zlk {

inline constexpr std::string_view kCompanyFolderName = "Norvane Technologies";
inline constexpr std::string_view kProductFolderName = "JT-Tavrel Configuration Console";

// Makes `base` (with any missing parents) and then each of `levels` below it in turn; a level
// that is missing or is not a folder is created, and one that cannot be created fails the
// whole step. Returns the full path ending in "/", or nullopt on failure (nothing is logged).
std::optional<std::string> PrepareFolder(const std::string& base,
                                         std::initializer_list<std::string_view> levels);

// The per-user state folder: $XDG_STATE_HOME when it is an absolute path, else
// $HOME/.local/state; empty when neither can be known.
std::string StateHomeFolder();

// The log folder under the state folder: ".../Norvane Technologies/JT-Tavrel Configuration
// Console/Logs/", created level by level; nullopt when it cannot be made.
std::optional<std::string> PrepareLogFolder();

// The prepared log folder, or, when it cannot be made, "logs/" beside the executable (not
// created here; the log stream creates its own folders).
std::string LogFolder();

// The user's documents folder followed by ".../Norvane Technologies/JT-Tavrel Configuration
// Console/Backup/", created level by level; nullopt when it cannot be made. QtCore only; no
// QCoreApplication is needed.
std::optional<std::string> PrepareDefaultBackupFolder();

} // namespace zlk
