#include "webproto/StatusText.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace zlk {
namespace {

using Text = std::optional<std::string>;

struct StatusCase {
    const char* text;
    Text softwareVersion;
    Text productName;
    Text uptime;
    Text hostName;
    std::optional<std::uint32_t> firmwareVersion;
    Text versionSuffix;
    Text versionDetail;
};

constexpr std::uint32_t Packed(std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
    return (major << 16U) + minor * 256U + build;
}

const StatusCase kCases[] = {
    // The labelled format.
    {"Software version: 5.3.12b - build 7",
     "5.3.12b - build 7",
     {},
     {},
     {},
     Packed(5, 3, 12),
     "b",
     "build 7"},
    {"Software version: 10.2.0 - x", "10.2.0 - x", {}, {}, {}, Packed(10, 2, 0), "", "x"},
    // Minor above 255 overlaps the major: no range check.
    {"Software version: 5.300.0 - r",
     "5.300.0 - r",
     {},
     {},
     {},
     (5U << 16U) + 300U * 256U,
     "",
     "r"},
    // Label without " - ": nothing but the status text changes.
    {"Software version: 5.3", {}, {}, {}, {}, {}, {}, {}},
    // A version without two dots: the shown text is written, the number is not.
    {"Software version: 5 - beta", "5 - beta", {}, {}, {}, {}, {}, {}},
    {"Software version: 7.1 - beta", "7.1 - beta", {}, {}, {}, {}, {}, {}},
    // Unreadable numbers count as 0; the suffix starts at the first non-digit of the build.
    {"Software version: x.y.zz - d", "x.y.zz - d", {}, {}, {}, 0, "zz", "d"},
    {"Software version: 1.2.3rc1-2 - d",
     "1.2.3rc1-2 - d",
     {},
     {},
     {},
     Packed(1, 2, 3),
     "rc1-2",
     "d"},
    // The "$$" format: the version keeps the blank before the dash, so the suffix is a blank.
    {"4.1.8 - R2$$PBX-100$$3 days$$gw1", "4.1.8 - R2", "PBX-100", "3 days", "gw1", Packed(4, 1, 8),
     " ", ""},
    // Missing items stop the chain: one "$$" only sets the shown version.
    {"4.1.8 - R2$$PBX-100", "4.1.8 - R2", {}, {}, {}, Packed(4, 1, 8), " ", ""},
    {"4.1.8 - R2$$", "4.1.8 - R2", {}, {}, {}, Packed(4, 1, 8), " ", ""},
    {"4.1.8 - R2$$PBX$$1 day", "4.1.8 - R2", "PBX", {}, {}, Packed(4, 1, 8), " ", ""},
    {"4.1.8$$PBX$$1h$$h", "4.1.8", "PBX", "1h", "h", {}, {}, {}},
    {"$$$$$$", "", "", "", "", {}, {}, {}},
    {"4.1.8 - R2$$P$$u$$h$$more", "4.1.8 - R2", "P", "u", "h$$more", Packed(4, 1, 8), " ", ""},
    // Neither format.
    {"Not supported", {}, {}, {}, {}, {}, {}, {}},
    {"Server returned response with 500 status code.", {}, {}, {}, {}, {}, {}, {}},
    {"", {}, {}, {}, {}, {}, {}, {}},
};

TEST(StatusTextTest, ParsesTheTable) {
    for (const StatusCase& c : kCases) {
        SCOPED_TRACE(c.text);
        const StatusRecord record = ParseStatusText(c.text);
        EXPECT_EQ(record.softwareVersion, c.softwareVersion);
        EXPECT_EQ(record.productName, c.productName);
        EXPECT_EQ(record.uptime, c.uptime);
        EXPECT_EQ(record.hostName, c.hostName);
        EXPECT_EQ(record.firmwareVersion, c.firmwareVersion);
        EXPECT_EQ(record.versionSuffix, c.versionSuffix);
        EXPECT_EQ(record.versionDetail, c.versionDetail);
        EXPECT_EQ(record.versionFound, c.firmwareVersion.has_value());
    }
}

TEST(StatusTextTest, HugeNumbersWrapInsteadOfOverflowing) {
    const StatusRecord record = ParseStatusText("Software version: 99999999999999999999.1.1 - d");
    ASSERT_TRUE(record.firmwareVersion.has_value());
    EXPECT_EQ(record.versionDetail, "d");
}

} // namespace
} // namespace zlk
