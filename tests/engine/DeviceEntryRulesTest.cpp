/*
 * Tests the device-entry checks. IsValidHostAddress is run against a table of accepted and refused
 * host strings. CheckDeviceEntry returns the first problem it finds as a field and a message, or
 * nothing when the entry is acceptable. The cases fix the order in which fields are refused, the
 * exact wording of each refusal, and that a value with a line break is reported against the field
 * that holds it. Each case starts from Device, which fills an entry that passes every check, and
 * then spoils one field (badPort spoils two).
 */
#include "engine/DeviceEntryRules.h"

#include <gtest/gtest.h>

namespace zlk {
namespace {

// Dotted quads are refused with a leading zero, an octet above 255, a zero first octet or a zero
// last octet, or a part count other than four. Host names must start with a letter and may hold
// only letters, digits and hyphens inside a label. They may have no empty label and no trailing
// dot or blank.
TEST(DeviceEntryRules, HostAddressPatterns) {
    struct Case {
        const char* address;
        bool valid;
    };
    const Case cases[] = {
        {"192.168.1.10", true},
        {"127.0.0.1", true},
        {"1.0.0.1", true},
        {"255.255.255.255", true},
        {"pbx", true},
        {"gw-1.office2.example", true},
        {"a", true},
        {"10.0.0.0", false},
        {"010.1.1.1", false},
        {"256.1.1.1", false},
        {"0.1.1.1", false},
        {"1.2.3", false},
        {"1pbx", false},
        {"pbx_1", false},
        {"pbx-", false},
        {"pbx.-a", false},
        {"pbx..a", false},
        {"", false},
        {" pbx", false},
        {"pbx.example.", false},
        {"1.2.3.4.5", false},
    };
    for (const auto& [address, valid] : cases) {
        // Streaming the address names the failing row in the test output.
        EXPECT_EQ(IsValidHostAddress(address), valid) << address;
    }
}

DeviceFields Device(const std::string& name, const std::string& address = "10.0.0.1") {
    DeviceFields fields;
    fields.name = name;
    fields.address = address;
    fields.port = "80";
    fields.sport = "443";
    fields.username = "admin";
    return fields;
}

// Rows list the fields in the order the check visits them: port, secure port, name, then address.
TEST(DeviceEntryRules, RefusesInTheDialogsOrder) {
    struct Case {
        DeviceFields fields;
        DeviceEntryField field;
        std::string message;
    };
    DeviceFields badPort = Device("");
    // A one-letter literal assigned in place trips GCC 12 (a false -Wrestrict); a string does not.
    badPort.port = std::string("0"); // ports are checked before the name
    // 123456 is above 65535, so it fails the range check although it is a well-formed integer.
    DeviceFields bigPort = Device("x");
    bigPort.sport = "123456";
    DeviceFields longDescr = Device("x");
    longDescr.descr = std::string(1100, 'd');
    const Case cases[] = {
        {badPort, DeviceEntryField::Port, "Port must be an integer between 1 and 65535!"},
        {bigPort, DeviceEntryField::SecurePort,
         "Secure port must be an integer between 1 and 65535!"},
        {Device(std::string(33, 'n')), DeviceEntryField::Name,
         "Device name must be at most 32 characters!"},
        {Device(""), DeviceEntryField::Name, "Device name must not be empty!"},
        {Device("taken"), DeviceEntryField::Name, "Device name must be unique!"},
        {Device(".."), DeviceEntryField::Name, "Device name must not contain path separators!"},
        {Device("a/b"), DeviceEntryField::Name, "Device name must not contain path separators!"},
        {Device("x", ""), DeviceEntryField::Address, "Host address must not be empty!"},
        {Device("x", "10.0.0.0"), DeviceEntryField::Address, "Incorrect host address!"},
    };
    for (const auto& [fields, field, message] : cases) {
        // "taken" is among the other names, so Device("taken") fails the uniqueness rule; the same
        // two names are passed to every row.
        auto problem = CheckDeviceEntry(fields, {"taken", "other"});
        ASSERT_TRUE(problem.has_value()) << message;
        EXPECT_EQ(problem->field, field) << message;
        EXPECT_EQ(problem->message, message);
    }
    // A description of 1100 characters only has to be refused with a message that mentions descr;
    // its field and exact wording are not pinned here.
    auto tooLong = CheckDeviceEntry(longDescr, {});
    ASSERT_TRUE(tooLong.has_value());
    EXPECT_NE(tooLong->message.find("descr"), std::string::npos) << tooLong->message;
}

// A value the workspace file cannot hold names the field that holds it.
TEST(DeviceEntryRules, UnstorableValueNamesItsOwnField) {
    const std::string lineBreak = "a\nb";
    // Member pointers let one loop put the same line break into each string field in turn and
    // expect that field back.
    const std::pair<std::string DeviceFields::*, DeviceEntryField> fields[] = {
        {&DeviceFields::group, DeviceEntryField::Group},
        {&DeviceFields::username, DeviceEntryField::User},
        {&DeviceFields::password, DeviceEntryField::Password},
        {&DeviceFields::descr, DeviceEntryField::Description},
    };
    for (const auto& [member, field] : fields) {
        DeviceFields f = Device("x");
        f.*member = lineBreak;
        auto problem = CheckDeviceEntry(f, {});
        ASSERT_TRUE(problem.has_value()) << static_cast<int>(field);
        EXPECT_EQ(problem->field, field);
        EXPECT_NE(problem->message.find("cannot be stored"), std::string::npos) << problem->message;
    }
}

TEST(DeviceEntryRules, AcceptsAValidDeviceAndItsOwnName) {
    // "pbx.example" is a host name, not a dotted quad, so the host rule accepts it, and "gw2" does
    // not clash with "pbx1".
    EXPECT_FALSE(CheckDeviceEntry(Device("pbx1", "pbx.example"), {"gw2"}).has_value());
    // Editing keeps its name: the caller leaves the edited device out of `otherNames`.
    EXPECT_FALSE(CheckDeviceEntry(Device("pbx1"), {}).has_value());
    // Names are compared case-sensitively.
    EXPECT_FALSE(CheckDeviceEntry(Device("PBX1"), {"pbx1"}).has_value());
}

} // namespace
} // namespace zlk
