/*
 * Maps each DeviceAction to its protocol name, caption and progress text through one table indexed
 * by the enumerator's integer value, and builds the report line shown for an action.
 */
#include "webproto/DeviceExchange.h"

#include <array>

namespace zlk {
namespace {

struct ActionTexts {
    std::string_view name;
    std::string_view caption;
    std::string_view progress;
};

// Rows are found by the enumerator's value, so their order must follow DeviceAction. The first two
// rows have no caption or progress text, so ReportActionMessage stays silent for them.
constexpr std::array<ActionTexts, 11> kActions = {{
    {"do_none", "", ""},
    {"do_getinfo", "", ""},
    {"do_upload", "Upload config", "Starting configuration update..."},
    {"do_stop_services", "Stop services", "Stopping services..."},
    {"do_firmware_update", "Firmware update", "Starting firmware update..."},
    {"do_reboot", "Reboot", "Initiating device reboot..."},
    {"do_upload_restore", "Restore config", "Restoring configuration..."},
    {"do_backup_download", "Backup config", "Backuping configuration..."},
    {"do_upload_language", "Upload language pack", "Uploading language pack..."},
    {"do_upload_logo", "Upload company details", "Uploading company details..."},
    {"do_upload_scenario", "Upload custom scenario and voice messages",
     "Uploading custom scenario and voice messages..."},
}};

const ActionTexts* Find(DeviceAction action) {
    const auto code = static_cast<int>(action);
    // Any value outside the table's 11 rows gives nullptr, and the accessors then return an empty
    // view.
    if (code < 0 || code >= static_cast<int>(kActions.size())) {
        return nullptr;
    }
    return &kActions[static_cast<std::size_t>(code)];
}

} // namespace

std::string_view ActionName(DeviceAction action) {
    const ActionTexts* texts = Find(action);
    return texts != nullptr ? texts->name : std::string_view();
}

std::string_view ActionCaption(DeviceAction action) {
    const ActionTexts* texts = Find(action);
    return texts != nullptr ? texts->caption : std::string_view();
}

std::string_view ActionProgressText(DeviceAction action) {
    const ActionTexts* texts = Find(action);
    return texts != nullptr ? texts->progress : std::string_view();
}

void ReportActionMessage(const ExchangeHooks& hooks, const std::string& deviceName,
                         DeviceAction action, const std::string& text, int level) {
    const std::string_view caption = ActionCaption(action);
    // Nothing is sent for an empty text, an action without a caption or an unset report hook.
    if (text.empty() || caption.empty() || !hooks.report) {
        return;
    }
    std::string line;
    // The 5 extra bytes are " (" and "): ". Device "Gate", action do_reboot and text "OK" give
    // "Gate (Reboot): OK".
    line.reserve(deviceName.size() + caption.size() + text.size() + 5);
    line.append(deviceName).append(" (").append(caption).append("): ").append(text);
    hooks.report(line, level);
}

} // namespace zlk
