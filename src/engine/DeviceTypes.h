#pragma once

// The device record's value types, shared by the registry, the workers, the device list file
// and the views.

#include "webproto/DeviceExchange.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zlk {

// Also the index of the device's icon in the device list.
enum class DeviceState : int { Unavailable = 0, Available = 1, Unknown = 2 };

// "Unavailable", "Available", "Unknown"; "Unknown" for anything else.
const char* DeviceStateName(DeviceState state);

// Bits of a device-changed notification: which fields the views must refresh.
namespace ChangeMask {
inline constexpr unsigned kState = 0x0001;
inline constexpr unsigned kName = 0x0002;
inline constexpr unsigned kGroup = 0x0004;
inline constexpr unsigned kAddress = 0x0008;
inline constexpr unsigned kSecure = 0x0010;
inline constexpr unsigned kPort = 0x0020;
inline constexpr unsigned kSecurePort = 0x0040;
inline constexpr unsigned kUsername = 0x0080;
inline constexpr unsigned kPassword = 0x0100;
inline constexpr unsigned kDescription = 0x0400;
inline constexpr unsigned kStatusColumns = 0x0800;
inline constexpr unsigned kSendMail = 0x1000;
// Exactly this mask, alone, asks for the device's report mail instead of a refresh.
inline constexpr unsigned kMailRequest = 0x1000;
inline constexpr unsigned kStateAndStatus = 0x0801;
inline constexpr unsigned kNewDevice = 0xFFFF;
} // namespace ChangeMask

// The fields the user enters for a device; what the device list file stores.
struct DeviceFields {
    std::string name; // also the name of the device's folder inside the backup folder
    std::string group;
    std::string address;
    bool secure = true; // HTTPS on `sport` instead of HTTP on `port`
    std::string port;   // decimal text
    std::string sport;  // decimal text
    std::string username;
    std::string password; // plain text in memory
    bool sel = true;      // check mark in the device list
    std::string descr;
    bool sendmail = false;

    bool operator==(const DeviceFields&) const = default;
};

// What the last status queries found out about a device.
struct DeviceStatus {
    std::string statusText; // the raw info text of the last status query
    std::string softwareVersion = "N/A";
    std::string hostName = "N/A";
    std::string productName = "N/A";
    std::string uptime = "N/A";
    std::uint32_t firmwareVersion = 0; // (major << 16) + (minor << 8) + build, compared unsigned
    std::string versionSuffix;
    std::string versionDetail;

    bool operator==(const DeviceStatus&) const = default;
};

// One queued operation: its code and its items (file paths or other arguments).
struct ActionRequest {
    DeviceAction action = DeviceAction::None;
    std::vector<std::string> items;
    // Only for a firmware update: download a backup first and flash only if that succeeded.
    bool backupFirst = false;
};

// "<device> (<caption>): <text>", the form of every per-operation log pane line.
std::string ActionPaneLine(const std::string& device, DeviceAction action, const std::string& text);

} // namespace zlk
