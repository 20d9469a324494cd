#include "engine/DeviceListFile.h"

#include "engine/DeviceRegistry.h"
#include "engine/PasswordScrambling.h"
#include "log/LogManager.h"
#include "sectionfile/ConfigFile.h"

#include <optional>

namespace zlk {

SectionSyntax DeviceListSyntax() {
    return SectionSyntax{"section", "{\n", "}\n", "=", "#", ""};
}

namespace {

DeviceFields ReadDevice(ConfigFile& file) {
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
    file.SetValue("password", ScramblePassword(fields.password));
    file.SetValue("sel", flag(fields.sel));
    file.SetValue("descr", fields.descr);
    file.SetValue("sendmail", flag(fields.sendmail));
}

} // namespace

bool LoadFromFile(DeviceRegistry& registry, const std::string& path, std::string* reason) {
    Log("LoadFromFile. Opening file: file:%s.", path.c_str());
    try {
        ConfigFile file(path, false, DeviceListSyntax());
        const DeviceRegistry::LoadScope loading(registry);
        file.ResetSections();
        while (file.NextSection()) {
            registry.AddBoard(ReadDevice(file));
        }
        return true;
    } catch (const std::exception& error) {
        Log("LoadFromFile. Error opening file: file:%s.", path.c_str());
        Log("LoadFromFile. Reason: %s", error.what());
        if (reason != nullptr) {
            *reason = error.what();
        }
        return false;
    }
}

bool SaveToFile(DeviceRegistry& registry, const std::string& path) {
    Log("SaveToFile. Saving file:[%s].", path.c_str());
    try {
        ConfigFile file(path, true, DeviceListSyntax());
        file.Clear();
        {
            auto lock = registry.Lock();
            for (int devid : registry.Devids()) {
                LockedDevice board = registry.GetBoard(devid);
                if (board) {
                    WriteDevice(file, board->Fields());
                }
            }
        }
        file.Save();
        return true;
    } catch (const std::exception& error) {
        Log("SaveToFile. Error saving file: file:%s.", path.c_str());
        Log("SaveToFile. Reason: %s", error.what());
        return false;
    }
}

} // namespace zlk
