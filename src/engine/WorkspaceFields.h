#pragma once

// Checks for values before they are accepted from a user (the device dialog, the companion),
// so that what is entered can also be stored in the workspace file and read back unchanged.

#include "engine/DeviceTypes.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zlk {

// A workspace line is key "=" value and a line feed, and holds at most 1023 bytes.
inline constexpr std::size_t kMaxWorkspaceLine = 1023;

// The longest value that fits on one workspace line under `key`.
std::size_t MaxWorkspaceValue(std::string_view key);

// Why `value` cannot be stored under `key` ("" when it can): too long for one line, or it
// holds a line break (which the file format cannot carry).
std::string CheckWorkspaceValue(std::string_view key, std::string_view value);

// The first problem of a device's fields that would keep it from being stored and read back
// as entered ("" when there is none): every text checked as above under its key, and a
// password longer than the 99 bytes that the stored form holds.
std::string CheckBoardFields(const BoardFields& fields);

// "" when `name` can name the device's backup folder, else the dialog's refusal text
// "Device name must not contain path separators!" (an empty name is the dialog's own check).
std::string CheckDeviceFolderName(const std::string& name);

} // namespace zlk
