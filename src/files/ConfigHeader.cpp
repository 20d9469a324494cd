/*
 * Decodes and judges the header of a binary configuration file, either the 56-byte first
 * generation or the 64-byte second generation. DecodeCommonFields reads the shared fields. Each
 * parser then applies its own rules: type and magic agreement for the first generation, or type,
 * version and CRC-32 for the second. The file readers fetch the bytes and hand them to the same
 * parsers. IsValidBinaryConfigBytes ignores both verdicts and judges only the type id and version,
 * trying the first generation before the second.
 */
#include "files/ConfigHeader.h"

#include "files/ByteOrder.h"
#include "files/StdioFile.h"

#include <algorithm>
#include <cstring>

namespace zlk {
namespace {

constexpr std::size_t kValue16Offset = 16;
constexpr std::size_t kVersionOffset = 20;
constexpr std::size_t kValue24Offset = 24;
constexpr std::size_t kMagicOffset = 28;
constexpr std::size_t kValue32Offset = 32;
constexpr std::size_t kChecksumOffset = 56;
// The checksum covers bytes 0 to 55, everything before the checksum itself.
constexpr std::size_t kChecksummedSize = 56;

constexpr std::string_view kTavrelType = "Tavrel cfg";
constexpr std::string_view kTavrelMType = "TavrelMIPPBXcfg";
constexpr std::uint32_t kTavrelMagic = 0x10D6306;
constexpr std::uint32_t kTavrelMMagic = 0x023D68C8;
constexpr std::uint32_t kCommonMagic = 0x1972CDAA;
constexpr std::array<std::uint8_t, 4> kValue24Zero{0x7C, 0x04, 0xB0, 0x05};
constexpr std::array<std::uint8_t, 4> kValue32Zero{0x93, 0x45, 0xDC, 0x0C};

// These lists serve only IsValidBinaryConfigBytes. The "K70…" ids are accepted in either
// generation.
constexpr std::array<std::string_view, 4> kLittleEndianTypes{"K70IPPBXcfg", "K70FXSGWcfg",
                                                             "K70E1T1GWcfg", "K70ISDNGWcfg"};
constexpr std::array<std::string_view, 10> kFirstGenerationTypes{
    "Tavrel cfg", "Lumen cfg",     "Tavrel4x16x cfg", "Voicegw cfg",    "BRI4 cfg",
    "TRK-GW cfg", "Tavrel CS cfg", "Ostrel2000 cfg",  "Ostrel4000 cfg", "TFXO-IPPBX cfg"};
constexpr std::array<std::string_view, 13> kSecondGenerationTypes{
    "Tavrel cfg",     "Lumen cfg",      "Tavrel4x16x cfg", "Voicegw cfg",     "BRI4 cfg",
    "TRK-GW cfg",     "Tavrel CS cfg",  "TavrelMGW cfg",   "TavrelMIPPBXcfg", "Colloq Net cfg",
    "Ostrel2000 cfg", "Ostrel4000 cfg", "TFXO-IPPBX cfg"};

template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Built at compile time. Entry n is the reflected CRC-32 register after shifting in byte n eight
// bits, which lets HeaderChecksum process one byte per step.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// Copied in file order with no byte-order conversion; callers have already ensured the bytes
// exist.
std::array<std::uint8_t, 4> Raw4(std::string_view bytes, std::size_t offset) {
    std::array<std::uint8_t, 4> raw{};
    std::memcpy(raw.data(), bytes.data() + offset, raw.size());
    return raw;
}

// Fills every field from a buffer that holds at least the first-generation header.
void DecodeCommonFields(std::string_view bytes, ConfigHeader& header) {
    std::string_view id = bytes.substr(0, kHeaderTypeIdSize);
    // When no zero byte ends the id, find gives npos and all 16 bytes are kept; "Tavrel cfg"
    // followed by zeros gives the 10-character id.
    header.typeId = id.substr(0, id.find('\0'));
    header.value16 = LoadBigEndian32(bytes, kValue16Offset);
    header.version = LoadBigEndian32(bytes, kVersionOffset);
    header.value24 = Raw4(bytes, kValue24Offset);
    header.magic = LoadBigEndian32(bytes, kMagicOffset);
    header.value32 = Raw4(bytes, kValue32Offset);
}

// Any type other than these two ids yields false.
bool MagicFitsType(const ConfigHeader& header) {
    if (header.typeId == kTavrelType) {
        return header.magic == kTavrelMagic || header.magic == kCommonMagic;
    }
    return (header.magic == kTavrelMMagic || header.magic == kCommonMagic) &&
           header.typeId == kTavrelMType;
}

// The device's checksum covers the header as it lay in a little-endian machine's memory after
// the fields at 16 and 20 were turned into host order; rebuild exactly those bytes so the
// result does not depend on the machine we run on.
std::uint32_t SecondGenerationChecksum(std::string_view bytes) {
    std::array<char, kChecksummedSize> image{};
    // Only bytes 0 to 55 are copied; the checksum field itself is never covered.
    std::memcpy(image.data(), bytes.data(), image.size());
    // Reversing turns the big-endian fields into little-endian byte order: bytes 00 00 00 01 at
    // offset 16 become 01 00 00 00.
    std::reverse(image.begin() + kValue16Offset, image.begin() + kValue16Offset + 4);
    std::reverse(image.begin() + kVersionOffset, image.begin() + kVersionOffset + 4);
    return HeaderChecksum(image.data(), image.size(), kHeaderChecksumSeed);
}

std::uint32_t ByteSwap32(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00U) | ((v << 8) & 0xFF0000U) | (v << 24);
}

// The readers take the version as big-endian; the "K70…" family writes it little-endian.
std::uint32_t VersionInFileOrder(const ConfigHeader& header) {
    // For example, version 1004000 (0x000F51E0) stored little-endian as E0 51 0F 00 is read
    // big-endian as 0xE0510F00, and the swap restores 1004000.
    return Contains(kLittleEndianTypes, header.typeId) ? ByteSwap32(header.version)
                                                       : header.version;
}

} // namespace

std::uint32_t HeaderChecksum(const void* data, std::size_t size, std::uint32_t seed) {
    if (data == nullptr) {
        return 0;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The register starts inverted and the result is inverted back. Passing one result as the seed
    // of the next call therefore continues over further bytes. From seed 0, "123456789" gives the
    // standard check value 0xCBF43926.
    std::uint32_t crc = ~seed;
    for (std::size_t i = 0; i < size; ++i) {
        crc = (crc >> 8) ^ kCrcTable[(crc ^ bytes[i]) & 0xFFU];
    }
    return ~crc;
}

HeaderV1Result ParseHeaderV1(std::string_view bytes, ConfigHeader& header) {
    // On a short buffer `header` is not touched.
    if (bytes.size() < kHeaderV1Size) {
        return HeaderV1Result::Unreadable;
    }
    DecodeCommonFields(bytes, header);
    // The verdict is taken before the zero patterns are replaced, so an Invalid header keeps
    // value24 and value32 exactly as read.
    if (!MagicFitsType(header) || header.version > kMaxFirstGenerationVersion) {
        return HeaderV1Result::Invalid;
    }
    // The pattern standing for zero becomes four zero bytes, so callers can compare against an
    // empty array.
    if (header.value24 == kValue24Zero) {
        header.value24 = {};
    }
    if (header.value32 == kValue32Zero) {
        header.value32 = {};
    }
    return HeaderV1Result::Valid;
}

bool ParseHeaderV2(std::string_view bytes, ConfigHeader& header) {
    if (bytes.size() < kHeaderV2Size) {
        return false;
    }
    DecodeCommonFields(bytes, header);
    // Neither the magic is checked nor value24 and value32 normalised. A second-generation header
    // fails unless the id, the exact version and the checksum all agree.
    header.checksum = LoadBigEndian32(bytes, kChecksumOffset);
    return header.typeId == kTavrelMType && header.version == kSecondGenerationVersion &&
           SecondGenerationChecksum(bytes) == header.checksum;
}

HeaderV1Result ReadHeaderV1(const std::string& path, ConfigHeader& header) {
    // Only the first 56 bytes are requested; what follows in the file does not matter.
    std::optional<std::string> head = ReadFileHead(path, kHeaderV1Size);
    if (!head) {
        return HeaderV1Result::Unreadable;
    }
    return ParseHeaderV1(*head, header);
}

bool ReadHeaderV2(std::FILE* file, ConfigHeader& header) {
    if (file == nullptr) {
        return false;
    }
    std::array<char, kHeaderV2Size> bytes{};
    // A short read passes only the bytes actually read, so the parse fails and leaves `header`
    // untouched. The stream's position advances by the bytes read.
    std::size_t size = std::fread(bytes.data(), 1, bytes.size(), file);
    return ParseHeaderV2(std::string_view(bytes.data(), size), header);
}

bool IsValidBinaryConfigBytes(std::string_view head) {
    // Headers start out with an empty type id, which no list holds: a file too short for a
    // header is refused rather than judged by made-up values.
    ConfigHeader first;
    // Only the filled fields matter here. A "K70…" header, whose magic fits neither known type, is
    // Invalid but still decoded whenever 56 bytes are present.
    ParseHeaderV1(head, first);
    if ((Contains(kFirstGenerationTypes, first.typeId) ||
         Contains(kLittleEndianTypes, first.typeId)) &&
        VersionInFileOrder(first) <= kMaxFirstGenerationVersion) {
        return true;
    }
    ConfigHeader second;
    // Needs 64 bytes; the checksum verdict is ignored along with the rest of the result.
    ParseHeaderV2(head, second);
    return (Contains(kSecondGenerationTypes, second.typeId) ||
            Contains(kLittleEndianTypes, second.typeId)) &&
           VersionInFileOrder(second) >= kSecondGenerationVersion;
}

bool IsValidBinaryConfigFile(const std::string& path) {
    // 64 bytes are requested so that both generations can be tried. A file of 56 to 63 bytes can
    // pass only as a first-generation header.
    std::optional<std::string> head = ReadFileHead(path, kHeaderV2Size);
    return head && IsValidBinaryConfigBytes(*head);
}

} // namespace zlk
