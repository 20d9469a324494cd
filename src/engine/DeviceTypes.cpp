/*
 * Gives device states their display names and builds the per-operation log pane line from a device
 * name, an action caption and a text.
 */
#include "engine/DeviceTypes.h"

namespace zlk {

const char* DeviceStateName(DeviceState state) {
    switch (state) {
    case DeviceState::Unavailable:
        return "Unavailable";
    case DeviceState::Available:
        return "Available";
    // Unknown breaks to the shared return, so any value outside the enum also gets "Unknown".
    case DeviceState::Unknown:
        break;
    }
    return "Unknown";
}

std::string ActionPaneLine(const std::string& device, DeviceAction action,
                           const std::string& text) {
    return device + " (" + std::string(ActionCaption(action)) + "): " + text;
}

} // namespace zlk
