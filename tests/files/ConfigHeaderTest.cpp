/*
 * Tests reading and judging configuration-file headers. First-generation headers are judged by
 * type id, version and magic. Second-generation headers are judged by checksum, type and version.
 * It also covers the checksum itself, the marker bytes that read as zero, StdioFile's
 * standard-stream names, and IsValidBinaryConfigFile, which chooses the generation from the type
 * and byte order. Header() builds each header in memory; it is then parsed directly or written to
 * a temporary file first, so short, missing and directory paths are covered too.
 */
#include "files/ConfigHeader.h"

#include "files/StdioFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace zlk {
namespace {

using test::TempDir;
using test::WriteFile;

enum class Order { Big, Little };

// Lays v out most significant byte first; Little reverses that, e.g. 0x01020304 gives 01 02 03 04
// Big and 04 03 02 01 Little.
std::string Word(std::uint32_t v, Order order) {
    std::string b{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                  static_cast<char>(v)};
    return order == Order::Big ? b : std::string(b.rbegin(), b.rend());
}

// A header of `size` bytes: type id, value 1 at 16, the version, the magic, and bytes 24..27
// and 32..63 counting up from their offset.
std::string Header(const std::string& typeId, std::uint32_t version, std::uint32_t magic,
                   std::size_t size = kHeaderV1Size, Order order = Order::Big) {
    // Built at second-generation size and cut back at the end, so a first-generation header is a
    // prefix of the same layout and smaller sizes make short files.
    std::string bytes(kHeaderV2Size, '\0');
    for (std::size_t i = 24; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i);
    }
    // Bytes 0..15 start as zero, so a type id under 16 bytes ends in a NUL, while a 16-byte one
    // such as "TavrelMIPPBXcfgX" has none.
    bytes.replace(0, typeId.size(), typeId);
    bytes.replace(16, 4, Word(1, order));
    bytes.replace(20, 4, Word(version, order));
    bytes.replace(28, 4, Word(magic, order));
    bytes.resize(size);
    return bytes;
}

// The second-generation header whose checksum 0xAA54FB7F was computed with zlib outside this
// code base: zlib.crc32(header as held in little-endian memory, 0x023D68C8).
std::string ValidV2Header() {
    std::string bytes = Header("TavrelMIPPBXcfg", 2000000, 0x1C1D1E1F, kHeaderV2Size);
    // The checksum sits at 56..59, stored big-endian; the cases below show that changing it or its
    // byte order fails.
    bytes.replace(56, 4, Word(0xAA54FB7F, Order::Big));
    return bytes;
}

TEST(HeaderChecksum, KnownValues) {
    // 0xCBF43926 is the standard CRC-32 check value of "123456789", so seed 0 gives plain CRC-32.
    EXPECT_EQ(HeaderChecksum("123456789", 9, 0), 0xCBF43926u);
    EXPECT_EQ(HeaderChecksum("", 0, 0), 0u);
    // Empty input returns the seed unchanged.
    EXPECT_EQ(HeaderChecksum("", 0, kHeaderChecksumSeed), kHeaderChecksumSeed);
    // A null buffer gives 0 even with a length and a seed.
    EXPECT_EQ(HeaderChecksum(nullptr, 9, kHeaderChecksumSeed), 0u);
    // Continuing from a seed is the same as checksumming the whole in one go.
    EXPECT_EQ(HeaderChecksum("6789", 4, HeaderChecksum("12345", 5, 0)), 0xCBF43926u);
}

TEST(HeaderV1, VerdictsAtTheLimits) {
    struct Case {
        std::string typeId;
        std::uint32_t version;
        std::uint32_t magic;
        HeaderV1Result expected;
    };
    // The version limit of 1004000 is inclusive and compared unsigned. The type id must match
    // exactly, including case. Each type accepts only its own set of magics: "Tavrel cfg" refuses
    // 0x023D68C8, which "TavrelMIPPBXcfg" accepts.
    const Case cases[] = {
        {"Tavrel cfg", 1004000, 0x1972CDAA, HeaderV1Result::Valid},
        {"Tavrel cfg", 1004001, 0x1972CDAA, HeaderV1Result::Invalid},
        {"Tavrel cfg", 0, 0x10D6306, HeaderV1Result::Valid},
        {"Tavrel cfg", 0xFFFFFFFF, 0x10D6306, HeaderV1Result::Invalid}, // unsigned compare
        {"Tavrel cfg", 1000, 0x023D68C8, HeaderV1Result::Invalid},
        {"TavrelMIPPBXcfg", 1004000, 0x023D68C8, HeaderV1Result::Valid},
        {"TavrelMIPPBXcfg", 1000, 0x1972CDAA, HeaderV1Result::Valid},
        {"TavrelMIPPBXcfg", 1000, 0x10D6306, HeaderV1Result::Invalid},
        {"TavrelMIPPBXcfg", 1004001, 0x023D68C8, HeaderV1Result::Invalid},
        {"Lumen cfg", 1000, 0x023D68C8, HeaderV1Result::Invalid},
        {"Lumen cfg", 1000, 0x1972CDAA, HeaderV1Result::Invalid},
        {"Tavrel cfgX", 1000, 0x1972CDAA, HeaderV1Result::Invalid},
        {"tavrel cfg", 1000, 0x1972CDAA, HeaderV1Result::Invalid},
        {"TavrelMIPPBXcfgX", 1000, 0x023D68C8, HeaderV1Result::Invalid}, // no end in 16 bytes
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string path = dir / "h.bin";
        WriteFile(path, Header(c.typeId, c.version, c.magic) + "configuration body");
        ConfigHeader header;
        EXPECT_EQ(ReadHeaderV1(path, header), c.expected) << c.typeId << " " << c.version;
        // The fields are filled even when the verdict is Invalid, so the caller can still report
        // what was read.
        EXPECT_EQ(header.typeId, c.typeId);
        EXPECT_EQ(header.version, c.version);
        EXPECT_EQ(header.magic, c.magic);
        EXPECT_EQ(header.value16, 1u);
    }
}

TEST(HeaderV1, ShortOrMissingFileIsUnreadableAndKeepsTheCallersHeader) {
    TempDir dir;
    // 55 bytes is too short for a first-generation header; a short file, a missing file and a
    // directory are all Unreadable, and none of them touches the caller's header.
    WriteFile(dir / "short.bin", Header("Tavrel cfg", 1000, 0x1972CDAA, 55));
    ConfigHeader header;
    header.typeId = "caller's default";
    header.version = 77;
    EXPECT_EQ(ReadHeaderV1(dir / "short.bin", header), HeaderV1Result::Unreadable);
    EXPECT_EQ(ReadHeaderV1(dir / "missing.bin", header), HeaderV1Result::Unreadable);
    EXPECT_EQ(ReadHeaderV1(dir.Path().string(), header), HeaderV1Result::Unreadable);
    EXPECT_EQ(header.typeId, "caller's default");
    EXPECT_EQ(header.version, 77u);
}

TEST(HeaderV1, MarkerBytesStandForZero) {
    std::string bytes = Header("Tavrel cfg", 1000, 0x1972CDAA);
    bytes.replace(24, 4, "\x7C\x04\xB0\x05");
    bytes.replace(32, 4, "\x93\x45\xDC\x0C");
    ConfigHeader header;
    // The marker patterns at 24 and 32 read as all-zero arrays, but a change of one byte keeps the
    // raw bytes.
    ASSERT_EQ(ParseHeaderV1(bytes, header), HeaderV1Result::Valid);
    EXPECT_EQ(header.value24, (std::array<std::uint8_t, 4>{}));
    EXPECT_EQ(header.value32, (std::array<std::uint8_t, 4>{}));

    bytes.replace(32, 4, "\x93\x45\xDC\x0D");
    ASSERT_EQ(ParseHeaderV1(bytes, header), HeaderV1Result::Valid);
    EXPECT_EQ(header.value32, (std::array<std::uint8_t, 4>{0x93, 0x45, 0xDC, 0x0D}));
}

TEST(HeaderV2, ChecksumTypeAndVersionDecide) {
    std::string valid = ValidV2Header();
    struct Case {
        const char* why;
        std::string bytes;
        bool expected;
    };
    // Each case gets a changed copy; valid itself stays as built.
    auto changed = [&](std::size_t offset, const std::string& with) {
        return std::string(valid).replace(offset, with.size(), with);
    };
    // Byte 40 is covered by the checksum and 60..63 are not, data after the header is never read,
    // and 63 bytes are one short.
    const Case cases[] = {
        {"valid", valid, true},
        {"trailing data is not read", valid + "body", true},
        {"checksum off by one", changed(56, Word(0xAA54FB80, Order::Big)), false},
        {"checksum little-endian", changed(56, Word(0xAA54FB7F, Order::Little)), false},
        {"a covered byte changed", changed(40, "X"), false},
        {"byte 60 is not covered", changed(60, "XXXX"), true},
        {"version 2000001", changed(20, Word(2000001, Order::Big)), false},
        {"other type", changed(0, "Tavrel cfg\0\0\0\0\0\0"), false},
        {"63 bytes", valid.substr(0, 63), false},
    };
    for (const Case& c : cases) {
        ConfigHeader header;
        EXPECT_EQ(ParseHeaderV2(c.bytes, header), c.expected) << c.why;
    }
}

TEST(HeaderV2, ReadsFromAnOpenStream) {
    TempDir dir;
    WriteFile(dir / "v2.bin", ValidV2Header());
    WriteFile(dir / "v2short.bin", ValidV2Header().substr(0, 55));
    {
        StdioFile file(dir / "v2.bin", StdioFile::Mode::Read);
        ConfigHeader header;
        ASSERT_TRUE(ReadHeaderV2(file.Get(), header));
        EXPECT_EQ(header.typeId, "TavrelMIPPBXcfg");
        EXPECT_EQ(header.version, 2000000u);
        EXPECT_EQ(header.checksum, 0xAA54FB7Fu);
    }
    StdioFile file(dir / "v2short.bin", StdioFile::Mode::Read);
    ConfigHeader header;
    header.typeId = "default";
    // A short stream returns false and leaves the caller's header as it was; a null stream returns
    // false too.
    EXPECT_FALSE(ReadHeaderV2(file.Get(), header));
    EXPECT_EQ(header.typeId, "default");
    EXPECT_FALSE(ReadHeaderV2(nullptr, header));
    EXPECT_FALSE(StdioFile(dir / "missing.bin", StdioFile::Mode::Read).IsOpen());
}

TEST(StdioFile, StandardStreamNames) {
    // The names match the standard streams regardless of case.
    EXPECT_EQ(StdioFile("STDIN", StdioFile::Mode::Read).Get(), stdin);
    EXPECT_EQ(StdioFile("stdout", StdioFile::Mode::Write).Get(), stdout);
    TempDir dir;
    {
        StdioFile out(dir / "written.bin", StdioFile::Mode::Write);
        ASSERT_TRUE(out.IsOpen());
        std::fputs("abc", out.Get());
    }
    EXPECT_EQ(test::ReadFile(dir / "written.bin"), "abc");
}

TEST(BinaryConfigCheck, RestoreAcceptsKnownTypesByGenerationAndVersion) {
    struct Case {
        std::string typeId;
        std::uint32_t version;
        std::size_t size;
        Order order;
        bool expected;
    };
    using enum Order;
    const Case cases[] = {
        // First generation: known type up to 1004000; the magic is not consulted.
        {"Tavrel cfg", 1004000, 56, Big, true},
        {"Tavrel cfg", 0, 56, Big, true},
        {"Tavrel cfg", 1004001, 56, Big, false},
        {"Tavrel cfg", 1004001, 64, Big, false},
        {"Tavrel cfg", 1999999, 64, Big, false},
        {"Tavrel cfg", 2000000, 64, Big, true}, // passes as second generation
        {"TFXO-IPPBX cfg", 1000, 56, Big, true},
        {"Ostrel4000 cfg", 1004000, 56, Big, true},
        // Second generation only: no checksum needed, from 2000000 on.
        {"TavrelMIPPBXcfg", 2000000, 64, Big, true},
        {"TavrelMIPPBXcfg", 0xFFFFFFFF, 64, Big, true},
        {"TavrelMIPPBXcfg", 1999999, 64, Big, false},
        {"TavrelMIPPBXcfg", 1000, 64, Big, false},
        {"TavrelMGW cfg", 1000, 64, Big, false},
        {"TavrelMGW cfg", 2000000, 64, Big, true},
        {"Colloq Net cfg", 3000000, 64, Big, true},
        // The little-endian family in its own byte order, and read the wrong way round.
        {"K70IPPBXcfg", 1004000, 56, Little, true},
        {"K70FXSGWcfg", 1004001, 56, Little, false},
        {"K70E1T1GWcfg", 2000000, 64, Little, true},
        {"K70ISDNGWcfg", 1500000, 64, Little, false},
        {"K70IPPBXcfg", 1000, 56, Big, false},
        {"Tavrel cfg", 1000, 56, Little, false},
        // Unknown, near-miss and unterminated type ids.
        {"Lumen", 1000, 56, Big, false},
        {"tavrel cfg", 1000, 56, Big, false},
        {"Tavrel cfg ", 2000000, 64, Big, false},
        {"", 1000, 64, Big, false},
        {"TavrelMIPPBXcfgX", 2000000, 64, Big, false},
        // Too short for the header it would be judged by: refused.
        {"Tavrel cfg", 1000, 55, Big, false},
        {"TavrelMIPPBXcfg", 2000000, 63, Big, false},
        {"TavrelMIPPBXcfg", 2000000, 0, Big, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string path = dir / "restore.bin";
        // Every row is written with the same magic, since the restore check does not consult it;
        // the path is reused, and each write replaces the previous file.
        WriteFile(path, Header(c.typeId, c.version, 0x1972CDAA, c.size, c.order));
        EXPECT_EQ(IsValidBinaryConfigFile(path), c.expected)
            << c.typeId << " v" << c.version << " " << c.size << " bytes"
            << (c.order == Little ? " little-endian" : "");
    }
    // A missing path and a directory are both refused rather than read.
    EXPECT_FALSE(IsValidBinaryConfigFile(dir / "missing.bin"));
    EXPECT_FALSE(IsValidBinaryConfigFile(dir.Path().string()));
}

} // namespace
} // namespace zlk
