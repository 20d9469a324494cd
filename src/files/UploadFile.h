#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zlk {

// The two kinds of file that can be uploaded from the files list. The values are stored with
// each row of the list and double as the bits of the kinds to try.
enum class UploadFileKind : int { None = 0, LegibleConfig = 1, Firmware = 2 };

inline constexpr unsigned kTryLegibleConfig = 1;
inline constexpr unsigned kTryFirmware = 2;
inline constexpr unsigned kTryAnyUploadKind = kTryLegibleConfig | kTryFirmware;

// A legible configuration file starts with this; a firmware image with a 512-byte header.
inline constexpr std::string_view kLegibleConfigPrefix = "VERSION=";
inline constexpr std::size_t kVersionLineLimit = 15; // bytes examined after the prefix
inline constexpr std::size_t kFirmwareHeaderSize = 512;
// Classification never looks beyond this many bytes from the start of a file.
inline constexpr std::size_t kUploadClassifyBytes = kFirmwareHeaderSize;

// Versions packed as (major << 16) + (minor << 8) + patch, compared unsigned.
constexpr std::uint32_t PackVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
    return (major << 16) + (minor << 8) + patch;
}

// What classification learnt about a file.
struct UploadFileInfo {
    UploadFileKind kind = UploadFileKind::None;
    // Legible file: from "major.minor.patch" of the version text, 0 when it has fewer than two
    // dots. Firmware: the header's 32-bit version word.
    std::uint32_t packedVersion = 0;
    // Legible file: the version line, at most 15 bytes. Firmware: "major.minor.patch" from the
    // version word followed by the header's version suffix.
    std::string versionText;
    std::string productName; // firmware only
};

// Classifies a file from its first bytes `head` (only the first kUploadClassifyBytes matter;
// fewer when the file is shorter). `kinds` is a set of kTry* bits; the legible format is tried
// first. True when the file is of a tried kind; `info`, when given, is always overwritten and
// keeps kind None on false. Pure function; safe from any thread.
bool ClassifyUploadBytes(std::string_view head, unsigned kinds, UploadFileInfo* info = nullptr);

// Opens `path` for reading and classifies its first bytes as above. A file that cannot be
// opened, is too short, or is of no tried kind gives false. Never throws.
bool ClassifyUploadFile(const std::string& path, unsigned kinds, UploadFileInfo* info = nullptr);

} // namespace zlk
