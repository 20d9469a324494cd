#pragma once

// Checks for values before they are accepted from a user (the device dialog, the companion),
// so that what is entered can also be stored in the workspace file and read back unchanged.

#include "engine/DeviceTypes.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zlk {

// The longest value that fits on one workspace line under `key`.
std::size_t MaxWorkspaceValue(std::string_view key);

// Why `value` cannot be stored under `key` ("" when it can): the line key "=" value would be
// longer than the 1023 bytes a workspace line holds, or the value holds a byte that would end
// the line (a line break, NUL, 0x1A) or would not read back. Trailing blanks are accepted;
// they do not survive.
std::string CheckWorkspaceValue(std::string_view key, std::string_view value);

// The first problem of a device's fields that would keep it from being stored and read back
// as entered ("" when there is none): every text checked as above under its key, and a
// password longer than the 99 bytes that the stored form holds.
std::string CheckBoardFields(const DeviceFields& fields);

// "" when `name` can name the device's backup folder, else the dialog's refusal text
// "Device name must not contain path separators!" (an empty name is the dialog's own check).
std::string CheckDeviceFolderName(const std::string& name);

} // namespace zlk
