/*
 * Checks that ApplyStatusText stores the raw text in statusText and changes only the parsed fields
 * that the text actually carries. A "Software version:" line fills the version fields. A
 * "$$"-separated line also fills product, uptime and host. Any other text leaves every parsed
 * field as it was. Known() gives each field a distinct old value, so an untouched field can be
 * told apart from a rewritten one.
 */
#include "engine/WebDeviceProtocol.h"

#include <gtest/gtest.h>

namespace zlk {
namespace {

DeviceStatus Known() {
    DeviceStatus status;
    status.softwareVersion = "old";
    status.productName = "old product";
    status.uptime = "old uptime";
    status.hostName = "old host";
    status.firmwareVersion = 7;
    status.versionSuffix = std::string("x"); // not "x": a false -Wrestrict in GCC 12
    status.versionDetail = "old detail";
    return status;
}

TEST(StatusFields, OnlyFieldsTheTextReachesChange) {
    DeviceStatus status = Known();
    ApplyStatusText("Software version: 5.3.12b - build 7", status);
    EXPECT_EQ(status.statusText, "Software version: 5.3.12b - build 7");
    EXPECT_EQ(status.softwareVersion, "5.3.12b - build 7");
    // 5.3.12 is packed as major*65536 + minor*256 + patch: 327680 + 768 + 12 = 328460.
    EXPECT_EQ(status.firmwareVersion, 5U * 65536 + 3 * 256 + 12);
    EXPECT_EQ(status.versionSuffix, "b");
    EXPECT_EQ(status.versionDetail, "build 7");
    EXPECT_EQ(status.productName, "old product");
    EXPECT_EQ(status.hostName, "old host");

    status = Known();
    // After the version part, the "$$"-separated pieces fill product name, uptime and host name in
    // that order.
    ApplyStatusText("4.1.8 - R2$$PBX-100$$3 days$$gw1", status);
    EXPECT_EQ(status.productName, "PBX-100");
    EXPECT_EQ(status.uptime, "3 days");
    EXPECT_EQ(status.hostName, "gw1");

    for (const char* text :
         {"Not supported", "", "Server returned response with 500 status code."}) {
        status = Known();
        ApplyStatusText(text, status);
        DeviceStatus expected = Known();
        expected.statusText = text;
        EXPECT_EQ(status, expected) << text;
    }
}

} // namespace
} // namespace zlk
