#pragma once

#include "engine/AppSettings.h"

#include <string>

namespace zlk {

// Where the settings live: the per-user settings store of organisation "Norvane Technologies",
// application "ZLK", group "Settings" (on Linux "~/.config/Norvane Technologies/ZLK.conf",
// following $XDG_CONFIG_HOME). The file holds the SMTP password in plain text, so it is kept
// readable by its owner only (0600).
inline constexpr char kSettingsOrganization[] = "Norvane Technologies";
inline constexpr char kSettingsApplication[] = "ZLK";
inline constexpr char kSettingsGroup[] = "Settings";

// Loads every setting from the store with its default, applies the backup folder rule (an
// empty, relative or inaccessible folder is replaced by the default backup folder, created
// level by level, or by empty text when that cannot be made; a usable folder gets a final "/")
// and the corrections of AppSettings, and logs "ReadSettings. RT:…" (time-outs as stored) and
// "Insert: %s" for each recipient. Never fails: unreadable values give their defaults.
// User-interface thread (or zlkctl's main thread); the store itself is not locked across
// processes beyond what QSettings does.
AppSettings ReadSettings();

// Stores every setting, logging "WriteSettings. RT:…" after the first six. Returns false (and
// logs why) when the store could not be written.
bool WriteSettings(const AppSettings& settings);

// The settings file's path, for messages and tests.
std::string SettingsFilePath();

// One run's use of the store. Exit writes the settings back only when this run read them, so
// that a failed start or a second instance never overwrites the stored values with defaults.
// Owned by the application object; user-interface thread only.
class SettingsStore {
public:
    // ReadSettings, remembering that it ran.
    AppSettings Read();
    // WriteSettings, whether or not Read ran (the settings dialog's OK).
    bool Write(const AppSettings& settings);
    // Exit's write: WriteSettings only when Read ran; false when nothing was written.
    bool WriteIfRead(const AppSettings& settings) const;
    [[nodiscard]] bool WasRead() const { return read_; }

private:
    bool read_ = false;
};

} // namespace zlk
