#include "settings/EngineHost.h"

#include "SettingsFixture.h"
#include "engine/ScriptedProtocol.h"
#include "mail/MailDriver.h"
#include "support/RecordingEngineEvents.h"

#include <gtest/gtest.h>
#include <thread>

namespace zlk::test {
namespace {

using namespace std::chrono_literals;

class EngineHostTest : public SettingsFixture {
protected:
    bool WaitAvailable(EngineHost& host, int devid) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            LockedDevice board = host.Registry().GetBoard(devid);
            if (board && board->State() == DeviceState::Available) {
                return true;
            }
            board.Release();
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    std::shared_ptr<RecordingEngineEvents> events = std::make_shared<RecordingEngineEvents>();
    std::shared_ptr<ScriptedProtocol> protocol = std::make_shared<ScriptedProtocol>();
};

TEST_F(EngineHostTest, ReadsTheStoreUnlessGivenSettings) {
    Store("PingTimeout", 45);
    {
        EngineHost host(events, {.protocol = protocol, .mailMode = MailMode::Tick});
        EXPECT_TRUE(host.Store().WasRead());
        EXPECT_EQ(host.Settings().Snapshot().pingTimeout, 45);
        EXPECT_EQ(host.Registry().Settings().get(), &host.Settings());
        EXPECT_FALSE(host.Mail().DueIn()); // tick mode: nothing armed until a mail is queued
    }
    AppSettings fixed;
    fixed.pingTimeout = 77;
    EngineHost host(events, {.settings = fixed, .protocol = protocol});
    EXPECT_FALSE(host.Store().WasRead());
    EXPECT_EQ(host.Settings().Snapshot().pingTimeout, 77);
}

// A worker that is slow to give up is abandoned by the unload; the host still waits for it
// before the log it writes to goes, and nothing of the host is left in use afterwards.
TEST_F(EngineHostTest, TearDownWaitsForAbandonedWorkersBeforeTheLogGoes) {
    TempDir hostLog;
    AppSettings fixed;
    fixed.pingTimeout = 100000;
    {
        EngineHost host(
            events,
            {.logFolder = hostLog.Path().string() + "/", .settings = fixed, .protocol = protocol});
        DeviceFields fields;
        fields.name = "pbx";
        fields.address = "127.0.0.1";
        const int devid = host.Registry().AddBoard(fields);
        ASSERT_TRUE(WaitAvailable(host, devid));
        protocol->Hold([](const ScriptedCall& call) { return call.action == DeviceAction::Reboot; },
                       400ms);
        host.Registry().GetBoard(devid)->RebootDevice();
        ASSERT_TRUE(protocol->WaitHeld());
    }
    EXPECT_EQ(events.use_count(), 1);   // no worker holds the events any more
    EXPECT_EQ(protocol.use_count(), 1); // nor the protocol
    const std::string log = ReadFile(hostLog / "zlk00.log");
    EXPECT_NE(log.find("~TavrelBoard. Terminating thread: devid:0."), std::string::npos) << log;
    EXPECT_EQ(log.find("Workers still running at exit"), std::string::npos) << log;
    // The worker ended its request after the unload, and said so.
    auto finished = events->Of(EngineEvent::Kind::Finished, 0);
    ASSERT_EQ(finished.size(), 1U);
    EXPECT_EQ(finished[0].outcome, ExchangeOutcome::Interrupted);
}

} // namespace
} // namespace zlk::test
