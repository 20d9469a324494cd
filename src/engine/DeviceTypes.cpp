#include "engine/DeviceTypes.h"

#include <array>

namespace zlk {
namespace {

struct ActionTexts {
    const char* name;
    const char* caption;
};

constexpr std::array<ActionTexts, 11> kActions = {{
    {"do_none", ""},
    {"do_getinfo", ""},
    {"do_upload", "Upload config"},
    {"do_stop_services", "Stop services"},
    {"do_firmware_update", "Firmware update"},
    {"do_reboot", "Reboot"},
    {"do_upload_restore", "Restore config"},
    {"do_backup_download", "Backup config"},
    {"do_upload_language", "Upload language pack"},
    {"do_upload_logo", "Upload company details"},
    {"do_upload_scenario", "Upload custom scenario and voice messages"},
}};

const ActionTexts* Find(DeviceAction action) {
    auto index = static_cast<std::size_t>(action);
    return index < kActions.size() ? &kActions[index] : nullptr;
}

} // namespace

const char* DeviceStateName(DeviceState state) {
    switch (state) {
    case DeviceState::Unavailable:
        return "Unavailable";
    case DeviceState::Available:
        return "Available";
    case DeviceState::Unknown:
        break;
    }
    return "Unknown";
}

const char* DeviceActionName(DeviceAction action) {
    const ActionTexts* texts = Find(action);
    return texts != nullptr ? texts->name : "";
}

const char* DeviceActionCaption(DeviceAction action) {
    const ActionTexts* texts = Find(action);
    return texts != nullptr ? texts->caption : "";
}

std::string ActionPaneLine(const std::string& device, DeviceAction action,
                           const std::string& text) {
    return device + " (" + DeviceActionCaption(action) + "): " + text;
}

} // namespace zlk
