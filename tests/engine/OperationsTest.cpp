/*
 * Tests the operations that spread a request over a caller's list of devices, find devices on
 * newer firmware and build a report mail, all against the fixture's scripted registry. AddFour
 * sets up one device for each case a dispatch has to tell apart.
 */
#include "engine/Operations.h"

#include "EngineFixture.h"
#include "log/LogManager.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace zlk::test {
namespace {

class OperationsTest : public EngineFixture {
protected:
    // pbx (0) available, down (1) unavailable, spare (2) available and unchecked, gw (3)
    // available.
    void AddFour() {
        // Scripted before adding, so the first poll of devid 1 fails; devids follow the order of
        // adding.
        protocol->ScriptPolls(1, {false});
        DeviceFields spare = Device("spare");
        // Unchecked: Checked dispatch leaves it out, Named dispatch includes it.
        spare.sel = false;
        for (const DeviceFields& fields : {Device("pbx"), Device("down"), spare, Device("gw")}) {
            Add(fields);
        }
        for (int devid : {0, 2, 3}) {
            ASSERT_TRUE(WaitState(devid, DeviceState::Available));
        }
        ASSERT_TRUE(WaitState(1, DeviceState::Unavailable));
    }
    static std::vector<int> Devids(const std::vector<DispatchedDevice>& devices) {
        std::vector<int> devids;
        for (const DispatchedDevice& device : devices) {
            devids.push_back(device.devid);
        }
        return devids;
    }
};

TEST_F(OperationsTest, DispatchGoesToAvailableCandidatesInTheCallersOrder) {
    AddFour();
    // Checked leaves out spare (2) while Named includes it; neither lists the unregistered 99 as
    // queued or skipped, and the unavailable device 1 is the only one skipped.
    const std::vector<int> order{3, 2, 1, 0, 99}; // 99 is not registered
    struct Case {
        Candidates candidates;
        std::vector<int> queued;
        std::vector<int> skipped;
    };
    const Case cases[] = {
        {Candidates::Checked, {3, 0}, {1}},
        {Candidates::Named, {3, 2, 0}, {1}},
    };
    for (const Case& c : cases) {
        std::vector<int> requested;
        const DispatchResult result =
            DispatchRequest(*registry, order, c.candidates, [&requested](TavrelBoard& board) {
                // The operation runs once per queued device, in the caller's order, before
                // DispatchRequest returns.
                requested.push_back(board.Devid());
            });
        EXPECT_EQ(requested, c.queued);
        EXPECT_EQ(Devids(result.queued), c.queued);
        EXPECT_EQ(Devids(result.skipped), c.skipped);
        ASSERT_FALSE(result.skipped.empty());
        EXPECT_EQ(result.skipped[0].state, DeviceState::Unavailable);
        EXPECT_EQ(result.skipped[0].fields.name, "down");
    }
}

TEST_F(OperationsTest, DispatchSkipsEveryDeviceAfterAStop) {
    AddFour();
    std::vector<int> requested;
    const DispatchResult result = DispatchRequest(
        *registry, {0, 3, 2}, Candidates::Named,
        [&requested](TavrelBoard& board) { requested.push_back(board.Devid()); },
        [&requested] { return !requested.empty(); });
    EXPECT_EQ(requested, (std::vector<int>{0}));
    EXPECT_EQ(Devids(result.skipped), (std::vector<int>{3, 2}));
    // Skipped for the stop, so it keeps its own state, Available.
    EXPECT_EQ(result.skipped[0].state, DeviceState::Available);
}

TEST_F(OperationsTest, NewerFirmwareIsFoundOnAvailableDevicesOnly) {
    AddFour();
    // The scripted devices report 1.2.3.
    const std::uint32_t reported = (1U << 16) + (2U << 8) + 3U;
    // Reported is 65536 + 512 + 3 = 66051; with 66050 as the bar, gw and pbx are found in the
    // caller's order, and the unavailable device 1 is not.
    const std::vector<NewerFirmware> newer = FindNewerFirmware(*registry, {3, 1, 0}, reported - 1);
    ASSERT_EQ(newer.size(), 2U);
    EXPECT_EQ(newer[0].devid, 3);
    EXPECT_EQ(newer[0].name, "gw");
    EXPECT_EQ(newer[0].firmwareVersion, reported);
    EXPECT_EQ(newer[1].devid, 0);
    // A bar equal to the reported version finds nothing: only strictly newer versions count.
    EXPECT_TRUE(FindNewerFirmware(*registry, {0, 1, 2, 3}, reported).empty()); // same version
}

TEST_F(OperationsTest, ReportMailOnlyForAMailRequestOfADeviceThatSendsMail) {
    TempDir logDir;
    LogManager manager(logDir / "engine.log");
    // Installed so the skipped mail for quiet can be read back from the log file.
    InstallLogManager(&manager);
    DeviceFields mailing = Device("pbx");
    mailing.sendmail = true;
    const int pbx = Add(mailing);
    const int quiet = Add(Device("quiet"));
    ASSERT_TRUE(WaitState(pbx, DeviceState::Available));

    const auto mail = ReportMailFor(*registry, pbx, ChangeMask::kMailRequest);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->senderName, "pbx");
    EXPECT_EQ(mail->subject, "ZLK report [Device \"pbx\" is \"Available\"]");
    EXPECT_FALSE(ReportMailFor(*registry, pbx, ChangeMask::kStateAndStatus));
    // Only a mask of exactly kMailRequest makes a mail; combined with kState it makes none.
    EXPECT_FALSE(ReportMailFor(*registry, pbx, ChangeMask::kMailRequest | ChangeMask::kState));
    // quiet is built without sendmail set, and 42 is not registered.
    EXPECT_FALSE(ReportMailFor(*registry, quiet, ChangeMask::kMailRequest));
    EXPECT_FALSE(ReportMailFor(*registry, 42, ChangeMask::kMailRequest));
    // Uninstalled before the test's local manager goes out of scope.
    InstallLogManager(nullptr);
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(logDir.Path())) {
        log += ReadFile(entry.path());
    }
    EXPECT_NE(
        log.find("UpdateBoardInfo. Mail send disabled: devid:" + std::to_string(quiet) + ". "),
        std::string::npos);
}

} // namespace
} // namespace zlk::test
