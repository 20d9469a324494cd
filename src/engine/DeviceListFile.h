#pragma once

// The device list file (the workspace, "*.zlk"): one section with an empty name per device,
// holding the device's fields under "name", "group", "address", "secure", "port", "sport",
// "username", "password" (scrambled), "sel", "descr" and "sendmail".

#include "sectionfile/SectionSyntax.h"

#include <string>

namespace zlk {

class DeviceRegistry;

// "section", "{\n", "}\n", "=", "#", no indent.
SectionSyntax DeviceListSyntax();

// Adds the file's devices to `registry` in file order (each gets the next identifier and
// starts polling). A device is never dropped for its values: a name that cannot be a folder
// loads too (its backups are refused). False, with a log line, when the file cannot be opened,
// locked, read or parsed; devices registered before stay. User-interface thread.
// `reason`, when given, receives the store's message on failure, for the user.
bool LoadFromFile(DeviceRegistry& registry, const std::string& path, std::string* reason = nullptr);

// Writes every registered device in identifier order, replacing the file as a whole (a failed
// save leaves the old file as it was). False, with a log line, on any failure.
// User-interface thread; holds the registry lock while it copies the fields.
bool SaveToFile(DeviceRegistry& registry, const std::string& path);

} // namespace zlk
