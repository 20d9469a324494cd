#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zlk {

// What a status text says. A field left empty (nullopt) was not reached by the parse: the
// device record keeps its previous value for it.
struct StatusRecord {
    std::optional<std::string> softwareVersion;
    std::optional<std::string> productName;
    std::optional<std::string> uptime;
    std::optional<std::string> hostName;
    // Packed as build + (major << 16) + minor * 256, unsigned and wrapping; no range check, so
    // a minor above 255 overlaps the major.
    std::optional<std::uint32_t> firmwareVersion;
    std::optional<std::string> versionSuffix;
    std::optional<std::string> versionDetail;
    bool versionFound = false; // a version number was read
};

// Reads the status text of a status query in its two formats, "Software version: <version> -
// <detail>" and "<version> - <tail>$$<product>$$<uptime>$$<host>". Any other text gives an
// empty record. Pure; never throws except std::bad_alloc.
[[nodiscard]] StatusRecord ParseStatusText(std::string_view text);

} // namespace zlk
