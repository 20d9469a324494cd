#pragma once

// The checks a device's fields pass before the device is added or changed, shared by the
// device dialog and the companion so that both refuse the same input with the same words.

#include "engine/DeviceTypes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zlk {

// Which field a refusal is about, so a dialog can focus it.
enum class DeviceEntryField { Name, Group, Description, Address, Port, SecurePort, User, Password };

struct DeviceEntryProblem {
    DeviceEntryField field;
    std::string message;
};

// The entry limits of the device dialog.
inline constexpr std::size_t kMaxDeviceNameLength = 32;
inline constexpr std::size_t kMaxGroupLength = 32;
inline constexpr std::size_t kMaxAddressLength = 128;
inline constexpr std::size_t kMaxUserLength = 32;
inline constexpr std::size_t kMaxDialogPasswordLength = 32;

// A dotted IPv4 address (first and last number 1..255, no leading zeros) or a host name of
// dot-separated labels that start with a letter and do not end with a hyphen, as a whole.
bool IsValidHostAddress(std::string_view address);

// The first problem of `fields`, in the dialog's order: lengths and port ranges, then an
// empty name ("Device name must not be empty!"), blanks around the name, a name of another device
// ("Device name must be unique!"), a name that cannot be a folder, an empty or malformed host
// address, and last anything the workspace file could not store. `otherNames` are the names of
// every other device (when editing, without the device being edited).
std::optional<DeviceEntryProblem> CheckDeviceEntry(const DeviceFields& fields,
                                                   const std::vector<std::string>& otherNames);

} // namespace zlk
