#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zlk {

// The header at the start of a binary configuration file (a configuration backup taken from a
// device). Two generations exist: 56 bytes, and 64 bytes ending in a checksum.
inline constexpr std::size_t kHeaderV1Size = 56;
inline constexpr std::size_t kHeaderV2Size = 64;
inline constexpr std::size_t kHeaderTypeIdSize = 16;
inline constexpr std::uint32_t kHeaderChecksumSeed = 0x023D68C8;

inline constexpr std::uint32_t kMaxFirstGenerationVersion = 1004000;
inline constexpr std::uint32_t kSecondGenerationVersion = 2000000;

// The header fields. The readers overwrite the whole record when the file holds the full
// header, and leave it exactly as the caller prepared it when it does not.
struct ConfigHeader {
    // Bytes 0-15 up to the first zero byte; all 16 bytes when none ends it (such an id
    // matches no known type).
    std::string typeId;
    std::uint32_t value16 = 0;             // offset 16, big-endian; carried, not interpreted
    std::uint32_t version = 0;             // offset 20, read big-endian
    std::array<std::uint8_t, 4> value24{}; // offset 24, raw; 7C 04 B0 05 stands for zero
    std::uint32_t magic = 0;               // offset 28, big-endian
    std::array<std::uint8_t, 4> value32{}; // offset 32, raw; 93 45 DC 0C stands for zero
    std::uint32_t checksum = 0;            // offset 56, big-endian (second generation)
};

enum class HeaderV1Result : int { Valid = 0, Unreadable = 1, Invalid = 2 };

// CRC-32 (reflected polynomial 0xEDB88320, as in IEEE 802.3 and zlib) of `size` bytes,
// continued from `seed`; 0 for a null `data`. From seed 0 it is the ordinary CRC-32.
std::uint32_t HeaderChecksum(const void* data, std::size_t size, std::uint32_t seed);

// First-generation header from the first bytes of a file: Unreadable when fewer than 56;
// Invalid unless the type id and its format magic agree ("Tavrel cfg" with 0x10D6306 or
// 0x1972CDAA, "TavrelMIPPBXcfg" with 0x023D68C8 or 0x1972CDAA) and the version is at most
// 1004000. `header` is filled whenever 56 bytes are there. Pure; any thread.
HeaderV1Result ParseHeaderV1(std::string_view bytes, ConfigHeader& header);

// Second-generation header: true only for type "TavrelMIPPBXcfg", version 2000000 and a
// matching checksum. `header` is filled whenever 64 bytes are there. Pure; any thread.
bool ParseHeaderV2(std::string_view bytes, ConfigHeader& header);

// The same read from the start of a file. ReadHeaderV1 opens and closes `path` itself; a file
// that cannot be opened is Unreadable. ReadHeaderV2 reads 64 bytes from the current position
// of an open stream (see StdioFile) and gives false for a null stream.
HeaderV1Result ReadHeaderV1(const std::string& path, ConfigHeader& header);
bool ReadHeaderV2(std::FILE* file, ConfigHeader& header);

// The Restore command's check of a chosen file: passes a first-generation header of a known
// type up to version 1004000, or else a second-generation header of a known type from version
// 2000000 on. Only the type id and the version decide (the readers' own verdicts do not);
// the version is little-endian in the "K70…" family of type ids. A file too short for the
// header it is judged by is refused. Never throws.
bool IsValidBinaryConfigBytes(std::string_view head);
bool IsValidBinaryConfigFile(const std::string& path);

} // namespace zlk
