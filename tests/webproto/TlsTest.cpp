// Certificate leniency: each fault is forgiven exactly when its setting is on, and a lenient
// exchange never makes a later strict one succeed.

#include "ExchangeFixture.h"
#include "devsim/DeviceSimulator.h"
#include "devsim/TlsIdentity.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace zlk {
namespace {

using devsim::CertificateOptions;
using devsim::DeviceConfig;
using devsim::TlsIdentity;

// Fault names the one certificate problem of each simulated device; None is issued by the test
// authority and names the local host.
enum class Fault { None, UnknownAuthority, Expired, WrongName };

// cn maps to ignoreUnknownAuthority, date to ignoreInvalidDate and name to ignoreInvalidName.
struct Leniency {
    bool cn;
    bool date;
    bool name;
};

class TlsTest : public testing::Test {
protected:
    // The authority is created once per suite and shared by every test; each test then issues its
    // device certificates from it.
    static void SetUpTestSuite() {
        authority_ = new TlsIdentity(devsim::GenerateSelfSignedIdentity(
            CertificateOptions{"ZLK Test Authority", {}, {}, -1, 30}));
    }
    static void TearDownTestSuite() {
        delete authority_;
        authority_ = nullptr;
    }

    // Each test writes the authority to its own temp file and adds one device per fault. Expired
    // uses negative values for both of its last two options, while WrongName carries names and an
    // address other than the local ones.
    TlsTest() {
        test::WriteFile(caFile_, authority_->certificatePem);
        devices_[Fault::None] = Add(devsim::GenerateIssuedIdentity({}, *authority_));
        devices_[Fault::UnknownAuthority] = Add(devsim::GenerateSelfSignedIdentity());
        devices_[Fault::Expired] = Add(devsim::GenerateIssuedIdentity(
            CertificateOptions{"localhost", {"localhost"}, {"127.0.0.1"}, -30, -1}, *authority_));
        devices_[Fault::WrongName] = Add(devsim::GenerateIssuedIdentity(
            CertificateOptions{"other.example", {"other.example"}, {"192.0.2.1"}, -1, 30},
            *authority_));
    }

    // Every device is secure and password-protected, so the exchange must pass the TLS handshake;
    // the returned index is stored per Fault.
    std::size_t Add(TlsIdentity identity) {
        DeviceConfig config;
        config.secure = true;
        config.password = "s3cret";
        config.tls = std::move(identity);
        return simulator_.AddDevice(config);
    }

    // caFile names the test authority, so only the three faults can be refused; the 5-second
    // request timeout bounds each exchange.
    ExchangeResult Poll(Fault fault, Leniency leniency) {
        ExchangeOptions options;
        options.requestTimeoutSeconds = 5;
        options.ignoreUnknownAuthority = leniency.cn;
        options.ignoreInvalidDate = leniency.date;
        options.ignoreInvalidName = leniency.name;
        options.caFile = caFile_;
        return DoBoardAction(test::Session(),
                             test::LocalDevice(simulator_.Port(devices_.at(fault)), true),
                             DeviceAction::GetInfo, {}, {}, options, stop_, recorder_.hooks);
    }

    static TlsIdentity* authority_;
    test::TempDir dir_;
    std::string caFile_ = dir_ / "authority.pem";
    devsim::DeviceSimulator simulator_;
    std::map<Fault, std::size_t> devices_;
    StopSignal stop_;
    test::Recorder recorder_;
};

TlsIdentity* TlsTest::authority_ = nullptr;

// Runs 4 faults by 8 settings, 32 exchanges. Bit 1 sets cn, 2 sets date and 4 sets name; bits 5
// means cn and name. A fault is accepted only when its own flag is set, whatever the other two
// are.
TEST_F(TlsTest, EachFaultIsForgivenExactlyByItsSetting) {
    for (const Fault fault :
         {Fault::None, Fault::UnknownAuthority, Fault::Expired, Fault::WrongName}) {
        for (int bits = 0; bits < 8; ++bits) {
            const Leniency leniency{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
            const bool accepted = fault == Fault::None ||
                                  (fault == Fault::UnknownAuthority && leniency.cn) ||
                                  (fault == Fault::Expired && leniency.date) ||
                                  (fault == Fault::WrongName && leniency.name);
            SCOPED_TRACE(testing::Message()
                         << "fault " << static_cast<int>(fault) << " cn " << leniency.cn << " date "
                         << leniency.date << " name " << leniency.name);
            const ExchangeResult result = Poll(fault, leniency);
            EXPECT_EQ(result.result, accepted) << result.info;
            if (accepted) {
                // An accepted exchange answers with the device status text, and a refused one must
                // give a one-line reason.
                EXPECT_EQ(result.info.rfind("Software version: ", 0), 0U) << result.info;
            } else {
                EXPECT_FALSE(result.info.empty());
                EXPECT_EQ(result.info.find('\n'), std::string::npos);
            }
        }
    }
}

// Lenient, strict, lenient on the same device: the strict refusal shows that nothing from the
// first success lets the second exchange through, and the third shows the refusal left nothing
// behind either.
TEST_F(TlsTest, StrictExchangeAfterALenientOneIsStillRefused) {
    for (const Fault fault : {Fault::UnknownAuthority, Fault::Expired, Fault::WrongName}) {
        SCOPED_TRACE(static_cast<int>(fault));
        EXPECT_TRUE(Poll(fault, {true, true, true}).result);
        EXPECT_FALSE(Poll(fault, {false, false, false}).result);
        EXPECT_TRUE(Poll(fault, {true, true, true}).result);
    }
}

// caFile stays unset here, so the Fault::None device, signed only by the test authority, must be
// refused.
TEST_F(TlsTest, SystemAuthoritiesAloneRefuseTheTestAuthority) {
    ExchangeOptions options;
    options.requestTimeoutSeconds = 5;
    options.ignoreUnknownAuthority = false;
    options.ignoreInvalidDate = false;
    options.ignoreInvalidName = false;
    const ExchangeResult result = DoBoardAction(
        test::Session(), test::LocalDevice(simulator_.Port(devices_.at(Fault::None)), true),
        DeviceAction::GetInfo, {}, {}, options, stop_, recorder_.hooks);
    EXPECT_FALSE(result.result);
}

} // namespace
} // namespace zlk
