/*
 * Reads and writes the device list as a section file. LoadFromFile first checks the path with the
 * filesystem, then parses every section into DeviceFields through ReadDevice, and only after the
 * whole file has parsed adds the devices to the registry under a LoadScope, so an exception while
 * parsing leaves the registry untouched. A file that yields no device but holds text other than
 * comments is refused. SaveToFile clears the file, writes one unnamed section per registered
 * device while holding the registry lock, and then saves. Store errors arrive as exceptions and
 * become a logged failure.
 */
#include "engine/DeviceListFile.h"

#include "engine/DeviceRegistry.h"
#include "engine/PasswordScrambling.h"
#include "log/LogManager.h"
#include "sectionfile/ConfigFile.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

namespace zlk {

SectionSyntax DeviceListSyntax() {
    // Load and save both use this syntax, so a file written here reads back with the same
    // sections.
    return SectionSyntax{"section", "{\n", "}\n", "=", "#", ""};
}

namespace {

DeviceFields ReadDevice(ConfigFile& file) {
    // A missing key reads as the empty string, so a missing "secure" or "sel" counts as true,
    // while a missing "sendmail" counts as false.
    auto text = [&file](const char* key) { return file.FindValue(key).value_or(std::string()); };
    DeviceFields fields;
    fields.name = text("name");
    fields.group = text("group");
    fields.address = text("address");
    fields.secure = text("secure") != "0";
    fields.port = text("port");
    fields.sport = text("sport");
    fields.username = text("username");
    fields.password = UnscramblePassword(text("password"));
    fields.sel = text("sel") != "0";
    fields.descr = text("descr");
    std::string sendmail = text("sendmail");
    fields.sendmail = !sendmail.empty() && sendmail != "0";
    // Files that held one port per device: it is the port in use.
    if (fields.sport.empty()) {
        // For example, secure with port "8443" and no sport becomes sport "8443" and port "80".
        // Non-secure with port "8080" keeps "8080" and gets sport "443".
        if (fields.secure) {
            fields.sport = fields.port;
            fields.port = "80";
        } else {
            fields.sport = "443";
        }
    }
    return fields;
}

void WriteDevice(ConfigFile& file, const DeviceFields& fields) {
    // Each device opens a new unnamed section.
    file.AddSection("");
    auto flag = [](bool value) { return value ? "1" : "0"; };
    // A value the format cannot hold is left out (the dialogs refuse such values).
    file.SetValue("name", fields.name);
    file.SetValue("group", fields.group);
    file.SetValue("address", fields.address);
    file.SetValue("secure", flag(fields.secure));
    file.SetValue("port", fields.port);
    file.SetValue("sport", fields.sport);
    file.SetValue("username", fields.username);
    // ReadDevice reverses this with UnscramblePassword.
    file.SetValue("password", ScramblePassword(fields.password));
    file.SetValue("sel", flag(fields.sel));
    file.SetValue("descr", fields.descr);
    file.SetValue("sendmail", flag(fields.sendmail));
}

LoadResult Failed(LoadFailure failure, std::string message) {
    LoadResult result;
    result.failure = failure;
    result.message = std::move(message);
    return result;
}

// What can be told about the file before parsing it.
LoadResult CheckListFile(const std::string& path) {
    std::error_code error;
    // The error_code overload does not throw. An error other than "not found" passes this check,
    // and the parse below then classifies it.
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return Failed(LoadFailure::Missing, "no such file: " + path);
    }
    if (!error && status.type() != std::filesystem::file_type::regular) {
        return Failed(LoadFailure::NotAFile, path + " is not a file");
    }
    return {};
}

// True when the file holds nothing but blank lines and comments: an empty device list.
bool HoldsNoEntries(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // A line whose first non-blank character is not '#' is content. '\r' counts as blank, so
        // CRLF files are handled too.
        std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line[first] != '#') {
            return false;
        }
    }
    // True unless reading failed partway.
    return !in.bad();
}

} // namespace

LoadResult LoadFromFile(DeviceRegistry& registry, const std::string& path) {
    Log("LoadFromFile. Opening file: file:%s.", path.c_str());
    // A default LoadResult is a success, so the result stays true when the checks pass.
    LoadResult result = CheckListFile(path);
    if (result) {
        try {
            ConfigFile file(path, false, DeviceListSyntax());
            std::vector<DeviceFields> devices;
            file.ResetSections();
            while (file.NextSection()) {
                devices.push_back(ReadDevice(file));
            }
            // Here the version is kept only for a usable list. For a NotADeviceList file,
            // `devices` is empty, so the loop below adds nothing.
            if (devices.empty() && !HoldsNoEntries(path)) {
                result = Failed(LoadFailure::NotADeviceList, path + " holds no device list");
            } else {
                result.version = file.Version();
            }
            // The scope ends with the try block, after the last AddBoard. Only then do all the
            // loaded devices start their first polls.
            const DeviceRegistry::LoadScope loading(registry);
            for (const DeviceFields& fields : devices) {
                registry.AddBoard(fields);
            }
        } catch (const std::exception& error) {
            // If the file still opens, the exception came from its content (Corrupted); otherwise
            // it could not be read at all.
            const bool opens = std::ifstream(path, std::ios::binary).is_open();
            result = Failed(opens ? LoadFailure::Corrupted : LoadFailure::Unreadable, error.what());
        }
    }
    if (!result) {
        Log("LoadFromFile. Error opening file: file:%s.", path.c_str());
        Log("LoadFromFile. Reason: %s", result.message.c_str());
    }
    return result;
}

bool SaveToFile(DeviceRegistry& registry, const std::string& path, std::string* reason,
                FileVersion* written) {
    Log("SaveToFile. Saving file:[%s].", path.c_str());
    try {
        ConfigFile file(path, true, DeviceListSyntax());
        // The file then holds only the devices written below.
        file.Clear();
        {
            // The lock is held across the whole walk, so no device can be destroyed between Devids
            // and GetBoard; GetBoard locks the recursive mutex again.
            auto lock = registry.Lock();
            for (int devid : registry.Devids()) {
                LockedDevice board = registry.GetBoard(devid);
                if (board) {
                    WriteDevice(file, board->Fields());
                }
            }
        }
        // This runs after the lock scope has closed, so the disk write does not block other users
        // of the registry.
        file.Save();
        if (written != nullptr) {
            *written = file.Version();
        }
        return true;
    } catch (const std::exception& error) {
        Log("SaveToFile. Error saving file: file:%s.", path.c_str());
        Log("SaveToFile. Reason: %s", error.what());
        if (reason != nullptr) {
            *reason = error.what();
        }
        return false;
    }
}

} // namespace zlk
