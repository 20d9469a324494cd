// Older devices on HTTPS: certificates marked for another purpose, weak keys and TLS 1.0, each
// served by Python's own TLS server with a certificate made for the test.

#include "ExchangeFixture.h"
#include "support/ScriptPeer.h"

#include <gtest/gtest.h>
#include <optional>

namespace zlk {
namespace {

struct OlderDevice {
    const char* what;
    std::vector<std::string> args;
    // With all three leniency settings off and the device's certificate trusted; unset when
    // the certificate cannot serve as its own authority.
    std::optional<bool> strictAccepts;
};

const std::vector<OlderDevice> kDevices = {
    {"an ordinary certificate", {}, true},
    {"a certificate for clients only", {"--ext", "extendedKeyUsage=clientAuth"}, true},
    {"a certificate for signing revocation lists only",
     {"--ext", "keyUsage=critical,cRLSign"},
     std::nullopt},
    // Strict mode keeps the system's security level, which refuses both of these.
    {"a 1024-bit RSA key", {"--weak-key"}, false},
    {"TLS 1.0 only", {"--tls10-only"}, false},
};

struct Leniency {
    bool cn;
    bool date;
    bool name;
};

class OlderDeviceTlsTest : public testing::Test {
protected:
    static std::vector<std::string> Args(const OlderDevice& device) {
        std::vector<std::string> args{std::string(ZLK_SOURCE_DIR) +
                                      "/tests/webproto/tls_device.py"};
        args.insert(args.end(), device.args.begin(), device.args.end());
        return args;
    }

    ExchangeResult Poll(const test::ScriptPeer& peer, Leniency leniency) {
        const std::vector<std::string> words = peer.Words();
        ExchangeOptions options = test::QuickOptions(5);
        options.ignoreUnknownAuthority = leniency.cn;
        options.ignoreInvalidDate = leniency.date;
        options.ignoreInvalidName = leniency.name;
        options.caFile = words.at(1);
        return DoBoardAction(
            test::Session(),
            test::LocalDevice(static_cast<std::uint16_t>(std::stoi(words.at(0))), true),
            DeviceAction::GetInfo, {}, {}, options, stop_, recorder_.hooks);
    }

    StopSignal stop_;
    test::Recorder recorder_;
};

TEST_F(OlderDeviceTlsTest, AnyLeniencySettingReachesOlderDevices) {
    for (const OlderDevice& device : kDevices) {
        SCOPED_TRACE(device.what);
        const test::ScriptPeer peer(Args(device));
        // The certificate is its own authority, so each setting alone must be enough.
        for (const Leniency leniency :
             {Leniency{true, true, true}, Leniency{true, false, false},
              Leniency{false, true, false}, Leniency{false, false, true}}) {
            if (!device.strictAccepts && !leniency.cn) {
                continue; // not its own authority: only an unknown authority setting helps
            }
            SCOPED_TRACE(testing::Message() << "cn " << leniency.cn << " date " << leniency.date
                                            << " name " << leniency.name);
            const ExchangeResult result = Poll(peer, leniency);
            EXPECT_TRUE(result.result) << result.info;
            EXPECT_EQ(result.info, "Software version: 1.0.0 - old");
        }
    }
}

TEST_F(OlderDeviceTlsTest, StrictModeKeepsTheSystemsSecurityLevel) {
    for (const OlderDevice& device : kDevices) {
        if (!device.strictAccepts) {
            continue;
        }
        SCOPED_TRACE(device.what);
        const test::ScriptPeer peer(Args(device));
        const ExchangeResult result = Poll(peer, {false, false, false});
        EXPECT_EQ(result.result, *device.strictAccepts) << result.info;
        if (!result.result) {
            EXPECT_FALSE(result.info.empty());
        }
    }
}

} // namespace
} // namespace zlk
