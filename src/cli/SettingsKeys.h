#pragma once

#include "engine/AppSettings.h"

#include <string>
#include <string_view>
#include <vector>

namespace zlk::cli {

// The stored setting names, in the order the settings file lists them.
const std::vector<std::string_view>& SettingsKeyNames();

// The value of `key` as text, as it is used (SmtpPass masked unless `reveal`).
// Throws InputError for an unknown key.
std::string SettingText(const AppSettings& settings, std::string_view key, bool reveal = false);

// Sets `key` from `value` with the settings dialog's checks and corrections: ranges refused with
// the dialog's messages, a backup folder that must be absolute and accessible, recipients split
// on ",", ";" and blanks. Throws InputError naming what is wrong; `settings` is then unchanged.
void SetSetting(AppSettings& settings, std::string_view key, const std::string& value);

} // namespace zlk::cli
