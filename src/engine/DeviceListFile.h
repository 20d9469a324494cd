#pragma once

// The device list file (the workspace, "*.zlk"): one section with an empty name per device,
// holding the device's fields under "name", "group", "address", "secure", "port", "sport",
// "username", "password" (scrambled), "sel", "descr" and "sendmail".

#include "sectionfile/FileVersion.h"
#include "sectionfile/SectionSyntax.h"

#include <string>

namespace zlk {

class DeviceRegistry;

// "section", "{\n", "}\n", "=", "#", no indent.
SectionSyntax DeviceListSyntax();

// Why a device list could not be loaded.
enum class LoadFailure {
    None,
    Missing,        // no file at the path
    NotAFile,       // a folder or another non-regular file
    Unreadable,     // a file that cannot be opened or locked for reading
    Corrupted,      // a file that does not parse as sections
    NotADeviceList, // parses, but holds text and no device: a wrong file, not an empty list
};

struct LoadResult {
    LoadFailure failure = LoadFailure::None;
    std::string message; // for the user: the store's own message, or what is wrong
    // On success, the file as it was read, for ChangedOnDisk before a later save.
    FileVersion version;
    explicit operator bool() const { return failure == LoadFailure::None; }
};

// Adds the file's devices to `registry` in file order (each gets the next identifier and
// starts polling). A device is never dropped for its values: a name that cannot be a folder
// loads too (its backups are refused). A file of nothing but blank lines and comments is an
// empty list; any other file without a device is NotADeviceList, so that a front end never
// takes a wrong file for an empty list and writes over it. On failure nothing is added,
// devices registered before stay, and the reason is logged. User-interface thread.
LoadResult LoadFromFile(DeviceRegistry& registry, const std::string& path);

// Writes every registered device in identifier order, replacing the file as a whole (a failed
// save leaves the old file as it was). False, with a log line, on any failure; `reason`, when
// given, then receives the store's message (which names the system's reason, such as a full
// disk). `written`, when given, receives on success the file as it was written, for
// ChangedOnDisk before a later save. User-interface thread; holds the registry lock while it
// copies the fields.
bool SaveToFile(DeviceRegistry& registry, const std::string& path, std::string* reason = nullptr,
                FileVersion* written = nullptr);

} // namespace zlk
