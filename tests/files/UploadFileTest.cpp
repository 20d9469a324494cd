/*
 * Checks ClassifyUploadFile against files written into a temporary folder. It covers legible
 * configuration files that begin with a VERSION= line, firmware images with a 512-byte header
 * whose model id and header version pick a product name, and files that are neither. Each case
 * builds its bytes in memory, and the fixture writes them to a fresh file and classifies them with
 * a bit set of kinds to try. The test then reads kind, version text, packed version and product
 * name back from the UploadFileInfo. Header fields are written most significant byte first, so a
 * byte-order mix-up shows up as a refusal.
 */
#include "files/UploadFile.h"

#include "files/DeviceModels.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace zlk {
namespace {

using test::TempDir;
using test::WriteFile;

// Each static_cast<char> keeps only the low eight bits of the shifted value, so 0x00030201 becomes
// the four bytes 00 03 02 01.
std::string BigEndian(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// A 512-byte firmware header; `suffix` is copied to offset 292 without adding a zero byte.
std::string FirmwareHeader(std::uint32_t modelId, std::uint32_t headerVersion,
                           std::uint32_t version, const std::string& suffix = "") {
    // The header starts all zero, so every field not written below, and the byte after a short
    // suffix, reads as zero.
    std::string header(kFirmwareHeaderSize, '\0');
    header.replace(0, 4, BigEndian(modelId));
    // Sixteen non-zero filler bytes at offsets 4 to 19, which no expectation in this file reads.
    header.replace(4, 16, "unused-unused-un");
    header.replace(20, 4, BigEndian(version));
    // The version sits at offset 20 and the header version at 28; bytes 24 to 27 stay zero.
    header.replace(28, 4, BigEndian(headerVersion));
    // Replacing suffix.size() bytes overwrites zeros instead of inserting, so the header stays 512
    // bytes. A 220-byte suffix runs from 292 exactly to 512 and leaves no zero inside the header.
    header.replace(292, suffix.size(), suffix);
    return header;
}

class UploadFileTest : public ::testing::Test {
protected:
    // Writes `bytes` to a fresh file and classifies it.
    bool Classify(const std::string& bytes, unsigned kinds, UploadFileInfo& info) {
        // The pre-increment gives every call its own name (f1, f2, ...), so a case never reads a
        // file left by the previous one.
        std::string path = dir / ("f" + std::to_string(++count));
        WriteFile(path, bytes);
        return ClassifyUploadFile(path, kinds, &info);
    }

    TempDir dir;
    int count = 0;
};

TEST_F(UploadFileTest, LegibleConfigurationFiles) {
    struct Case {
        std::string bytes;
        std::string versionText;
        std::uint32_t packed;
    };
    // Packed versions are major << 16, minor << 8 and patch added, and 0 when fewer than three
    // numbers are found. 1.255.255 gives 0x010000 + 0xFF00 + 0xFF = 0x01FFFF. The embedded-zero
    // case passes its length 18 so the bytes after the NUL stay in the file, and the text ends at
    // that NUL.
    const Case cases[] = {
        {"VERSION=2.1.7\r\nSIP=1\r\n", "2.1.7", PackVersion(2, 1, 7)},
        {"VERSION=2.1.7\nSIP=1\n", "2.1.7", (2U << 16) + (1U << 8) + 7U},
        {"VERSION=2.1.7", "2.1.7", PackVersion(2, 1, 7)},
        // Only 15 bytes after the prefix are looked at; atol stops at the first non-digit.
        {"VERSION=10.20.30-build-4711\r\n", "10.20.30-build-", PackVersion(10, 20, 30)},
        {"VERSION=1.2.3.4.5.6.7.8.9\r\n", "1.2.3.4.5.6.7.8", PackVersion(1, 2, 3)},
        // A "\r\n" beyond the 15 bytes is never seen, so the bare "\n" before it ends the line.
        {"VERSION=1.2.3\n00000000000\r\n", "1.2.3", PackVersion(1, 2, 3)},
        {"VERSION=3.0\r\n", "3.0", 0},
        {"VERSION=build7\r\n", "build7", 0},
        {"VERSION=\r\n", "", 0},
        {"VERSION=", "", 0},
        {std::string("VERSION=4.5.6\0junk", 18), "4.5.6", PackVersion(4, 5, 6)},
        {"VERSION=1.255.255\r\n", "1.255.255", 0x01FFFF},
    };
    for (const Case& c : cases) {
        UploadFileInfo info;
        ASSERT_TRUE(Classify(c.bytes, kTryAnyUploadKind, info)) << c.bytes;
        EXPECT_EQ(info.kind, UploadFileKind::LegibleConfig) << c.bytes;
        EXPECT_EQ(info.versionText, c.versionText) << c.bytes;
        EXPECT_EQ(info.packedVersion, c.packed) << c.bytes;
        // Only firmware images get a product name; legible files leave it empty.
        EXPECT_EQ(info.productName, "") << c.bytes;
    }
}

TEST_F(UploadFileTest, NotLegibleConfigurationFiles) {
    // Refused in turn are an empty file, the prefix without '=', lower case, a leading blank, a
    // colon instead of '=', and three extra bytes before VERSION. The prefix must match exactly
    // and start at offset 0.
    for (const std::string bytes : {"", "VERSION", "version=1.2.3\r\n", " VERSION=1.2.3\r\n",
                                    "VERSION:1.2.3\r\n", "\xEF\xBB\xBFVERSION=1.2.3\r\n"}) {
        UploadFileInfo info;
        EXPECT_FALSE(Classify(bytes, kTryAnyUploadKind, info)) << bytes;
        EXPECT_EQ(info.kind, UploadFileKind::None);
    }
}

TEST_F(UploadFileTest, EveryDeviceModelIsAFirmwareImage) {
    // Pins the table at 15 entries, so adding or removing a model fails here before the loop
    // covers each one.
    ASSERT_EQ(DeviceModels().size(), 15u);
    for (const DeviceModel& model : DeviceModels()) {
        UploadFileInfo info;
        // The top byte of 0x00030201 is zero, and the bytes 03, 02 and 01 give "3.2.1". The suffix
        // is appended directly after them with no separator.
        ASSERT_TRUE(Classify(FirmwareHeader(model.id, 1, 0x00030201, "-rc1"), kTryFirmware, info))
            << std::hex << model.id;
        EXPECT_EQ(info.kind, UploadFileKind::Firmware);
        EXPECT_EQ(info.productName, model.productName);
        EXPECT_EQ(info.versionText, "3.2.1-rc1");
        EXPECT_EQ(info.packedVersion, 0x00030201u);
    }
}

TEST_F(UploadFileTest, FirmwareHeaderVersionsAndModelNames) {
    struct Case {
        std::uint32_t modelId;
        std::uint32_t headerVersion;
        const char* product; // nullptr: not a firmware image
    };
    // Acceptance depends on both fields. One model id is accepted for header versions 1 to 5 and
    // refused for 0 and 6, and another id maps to different product names for different header
    // versions.
    const Case cases[] = {
        {0x17354628, 0, nullptr},
        {0x17354628, 1, "Tavrel(4x/16x)"},
        {0x17354628, 5, "Tavrel(4x/16x)"},
        {0x17354628, 6, nullptr},
        {0x17354628, 0x01000000, nullptr}, // header version 1 in the wrong byte order
        {0x37354628, 1, "JT1000/2000"},
        {0x37354628, 2, "TavrelM IP PBX"},
        {0x37354628, 3, "JT1000/2000"},
        {0x89348032, 4, "JTFXO"},
        {0x89348033, 1, nullptr},
        {0x28463517, 1, nullptr}, // a known model id in the wrong byte order
        {0, 1, nullptr},
    };
    for (const Case& c : cases) {
        UploadFileInfo info;
        // Both kinds are tried, so a refusal means neither reading fits. A header beginning with a
        // model id cannot spell the legible prefix.
        bool ok = Classify(FirmwareHeader(c.modelId, c.headerVersion, 0x00010203),
                           kTryAnyUploadKind, info);
        EXPECT_EQ(ok, c.product != nullptr) << std::hex << c.modelId << " hv " << c.headerVersion;
        if (ok && c.product != nullptr) {
            EXPECT_EQ(info.productName, c.product);
            EXPECT_EQ(info.versionText, "1.2.3");
        }
    }
}

TEST_F(UploadFileTest, FirmwareVersionTextAndPackedVersion) {
    UploadFileInfo info;
    // The top byte is not shown in the text but stays in the packed version.
    ASSERT_TRUE(
        Classify(FirmwareHeader(0x67354628, 3, 0x7F0AFF00, " build 12"), kTryFirmware, info));
    // In 0x7F0AFF00 the top byte 0x7F is left out of the text. Then 0x0A gives 10, 0xFF gives 255
    // and 0x00 gives 0, and " build 12" follows with its own leading blank.
    EXPECT_EQ(info.versionText, "10.255.0 build 12");
    EXPECT_EQ(info.packedVersion, 0x7F0AFF00u);
}

TEST_F(UploadFileTest, UnterminatedSuffixStopsAtTheHeaderEnd) {
    // The suffix fills the header to its last byte, so no zero ends it inside the header. The tail
    // appended after it carries its own zero byte and must not become part of the text.
    std::string image = FirmwareHeader(0x47354628, 1, 0x00010000, std::string(220, 'S'));
    image += std::string("TAIL-OF-THE-IMAGE") + '\0';
    UploadFileInfo info;
    ASSERT_TRUE(Classify(image, kTryFirmware, info));
    EXPECT_EQ(info.versionText, "1.0.0" + std::string(220, 'S'));
}

TEST_F(UploadFileTest, ShortFirmwareHeaderIsRefused) {
    std::string header = FirmwareHeader(0x17354628, 1, 0x00010203);
    UploadFileInfo info;
    // 511 bytes is one short of the header, and 12 bytes stop before the version field. Extra
    // bytes after a full header are payload and do not cause a refusal.
    EXPECT_FALSE(Classify(header.substr(0, 511), kTryFirmware, info));
    EXPECT_FALSE(Classify(header.substr(0, 12), kTryFirmware, info));
    EXPECT_TRUE(Classify(header + "payload", kTryFirmware, info));
}

TEST_F(UploadFileTest, OnlyTheTriedKindsAreAccepted) {
    std::string legible = "VERSION=1.2.3\r\n";
    std::string firmware = FirmwareHeader(0x57395767, 1, 0x00010203);
    // A firmware image whose first bytes spell the prefix is taken as legible when both are
    // tried, because the legible format is tried first.
    std::string both = firmware;
    // Bytes 0 to 7 become the prefix, replacing the model id and the first four filler bytes.
    both.replace(0, 8, "VERSION=");
    struct Case {
        const std::string* bytes;
        unsigned kinds;
        UploadFileKind expected;
    };
    const Case cases[] = {
        {&legible, kTryLegibleConfig, UploadFileKind::LegibleConfig},
        {&legible, kTryFirmware, UploadFileKind::None},
        {&legible, 0, UploadFileKind::None},
        {&firmware, kTryLegibleConfig, UploadFileKind::None},
        {&firmware, kTryFirmware, UploadFileKind::Firmware},
        {&firmware, kTryAnyUploadKind, UploadFileKind::Firmware},
        {&both, kTryAnyUploadKind, UploadFileKind::LegibleConfig},
    };
    for (const Case& c : cases) {
        UploadFileInfo info;
        bool ok = Classify(*c.bytes, c.kinds, info);
        // Only the first eight bytes are printed, which names the input without streaming a
        // firmware header's zero bytes.
        EXPECT_EQ(ok, c.expected != UploadFileKind::None) << c.bytes->substr(0, 8) << c.kinds;
        EXPECT_EQ(info.kind, c.expected) << c.bytes->substr(0, 8) << c.kinds;
    }
}

TEST_F(UploadFileTest, UnopenableFilesAreNoUploadFiles) {
    UploadFileInfo info;
    // The stale text shows that a failed open clears versionText instead of keeping the earlier
    // value.
    info.versionText = "stale";
    EXPECT_FALSE(ClassifyUploadFile(dir / "missing", kTryAnyUploadKind, &info));
    EXPECT_EQ(info.versionText, "");
    EXPECT_FALSE(ClassifyUploadFile(dir.Path().string(), kTryAnyUploadKind, &info));
    // The output pointer may be left out; the call still returns whether the file was recognised.
    EXPECT_FALSE(ClassifyUploadFile(dir / "missing", kTryAnyUploadKind));
}

TEST_F(UploadFileTest, ResultWithoutOutputs) {
    std::string path = dir / "cfg.txt";
    WriteFile(path, "VERSION=1.0.0\r\n");
    EXPECT_TRUE(ClassifyUploadFile(path, kTryLegibleConfig));
}

} // namespace
} // namespace zlk
