// The engine against simulated devices over real HTTP on 127.0.0.1.

#include "devsim/DeviceSimulator.h"
#include "engine/DeviceRegistry.h"
#include "engine/WebDeviceProtocol.h"
#include "support/RecordingEngineEvents.h"
#include "support/TempDir.h"
#include "webproto/CZLKInetSession.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace zlk::test {
namespace {

using namespace std::chrono_literals;
using Kind = EngineEvent::Kind;

// Runs a DeviceRegistry with the real WebDeviceProtocol against a DeviceSimulator; the registry
// exists only after Start, so a test adds simulated devices first and must call Start before any
// registry helper.
class FleetTest : public ::testing::Test {
protected:
    // `pingTimeout` in seconds, as stored in the settings record (the engine does not
    // correct it: a test may use a period shorter than the dialog allows).
    void Start(int pingTimeout, int unsuccessfulPolls = 3) {
        AppSettings initial;
        initial.pingTimeout = pingTimeout;
        initial.unsuccessfulPolls = unsuccessfulPolls;
        initial.requestTimeout = 5;
        // Stored with a trailing slash; a device's backups land in a subfolder named after it, as
        // the firmware test checks.
        initial.backupFolder = backupDir.Path().string() + "/";
        settings = std::make_shared<SharedSettings>(initial);
        registry = std::make_unique<DeviceRegistry>(
            events, std::make_shared<WebDeviceProtocol>(session), settings);
    }
    int AddSimulated(std::size_t device, const std::string& name) {
        DeviceFields fields;
        fields.name = name;
        fields.address = "127.0.0.1";
        fields.secure = sim.IsSecure(device);
        // The simulator serves each device on a single port, so the plain and secure port fields
        // both get it; the simulator says whether that port is secure.
        fields.port = fields.sport = std::to_string(sim.Port(device));
        fields.username = "admin";
        fields.password = "admin";
        return registry->AddBoard(fields);
    }
    DeviceState State(int devid) {
        LockedDevice board = registry->GetBoard(devid);
        return board ? board->State() : DeviceState::Unknown;
    }
    bool WaitState(int devid, DeviceState state, std::chrono::milliseconds limit = 10s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (State(devid) != state) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Keeps only the status polls, the do_getinfo requests, from everything the simulator recorded
    // for the device.
    std::vector<devsim::RequestRecord> Polls(std::size_t device) {
        std::vector<devsim::RequestRecord> polls;
        for (const auto& record : sim.Records(device)) {
            if (record.Field("cgiaction") == "do_getinfo") {
                polls.push_back(record);
            }
        }
        return polls;
    }
    // Counts Changed events whose mask is exactly kMailRequest; a Changed event carrying other
    // bits as well is not counted. Static so a WaitFor predicate can count over the snapshot it is
    // given.
    static std::size_t MailRequests(const std::vector<EngineEvent>& all, int devid) {
        std::size_t n = 0;
        for (const EngineEvent& event : all) {
            n += event.kind == Kind::Changed && event.devid == devid &&
                         event.mask == ChangeMask::kMailRequest
                     ? 1
                     : 0;
        }
        return n;
    }
    std::size_t MailRequests(int devid) { return MailRequests(events->Events(), devid); }

    devsim::DeviceSimulator sim;
    TempDir backupDir;
    std::shared_ptr<CZLKInetSession> session = std::make_shared<CZLKInetSession>();
    std::shared_ptr<RecordingEngineEvents> events = std::make_shared<RecordingEngineEvents>();
    std::shared_ptr<SharedSettings> settings;
    std::unique_ptr<DeviceRegistry> registry;
};

TEST_F(FleetTest, TwentyDevicesArePolledAtOnceAndThenEveryPeriod) {
    sim.AddDevices(20);
    // A one-second check period, so three polls per device arrive within a few seconds.
    Start(1);
    for (std::size_t i = 0; i < 20; ++i) {
        // Devids are handed out from 0 in the order devices are added.
        EXPECT_EQ(AddSimulated(i, "sim-" + std::to_string(i)), static_cast<int>(i));
    }
    for (int devid = 0; devid < 20; ++devid) {
        ASSERT_TRUE(WaitState(devid, DeviceState::Available, 5s)) << devid;
    }
    {
        LockedDevice board = registry->GetBoard(7);
        EXPECT_EQ(board->Status().softwareVersion, "5.3.12b - build 7");
        // Major in the bits from 16 up, minor in the next byte, patch in the low byte: 5 * 65536 +
        // 3 * 256 + 12 = 328460 for 5.3.12.
        EXPECT_EQ(board->Status().firmwareVersion, 5U * 65536 + 3 * 256 + 12);
    }
    for (std::size_t i = 0; i < 20; ++i) {
        // Three recorded requests per device means the first poll plus at least two timed ones.
        ASSERT_TRUE(sim.WaitForRecords(i, 3, 5s)) << i;
    }
    // The registry is destroyed first so no poll is added while the records are checked.
    registry.reset();
    for (std::size_t i = 0; i < 20; ++i) {
        auto polls = Polls(i);
        ASSERT_GE(polls.size(), 3U);
        for (std::size_t k = 1; k < polls.size(); ++k) {
            // Polls start a period apart; what the device sees varies by the connection time.
            EXPECT_GE(polls[k].time - polls[k - 1].time, 900ms) << "device " << i;
            // The upper bound allows one period plus almost a second of connection and scheduling
            // delay.
            EXPECT_LE(polls[k].time - polls[k - 1].time, 1900ms) << "device " << i;
        }
    }
}

// Every device of a fleet turns busy as its backup starts and idle before its result is
// reported; the registry's count follows without a scan.
TEST_F(FleetTest, BusyAndIdleAreCountedAcrossTheFleet) {
    constexpr std::size_t kDevices = 12;
    sim.AddDevices(kDevices);
    // A period no test reaches, so only the first poll and the backups reach the devices.
    Start(100000);
    for (std::size_t i = 0; i < kDevices; ++i) {
        AddSimulated(i, "pbx" + std::to_string(i));
    }
    for (int devid = 0; devid < static_cast<int>(kDevices); ++devid) {
        // The slow reply is set only after the first poll has made the device Available, so that
        // poll stays fast.
        ASSERT_TRUE(WaitState(devid, DeviceState::Available)) << devid;
        // Slow enough that every backup is still running when the last one starts.
        sim.SetBehaviour(static_cast<std::size_t>(devid), {.replyDelay = 600ms});
    }
    EXPECT_EQ(registry->BusyCount(), 0U);
    for (int devid = 0; devid < static_cast<int>(kDevices); ++devid) {
        // Queues a backup on every device before sampling starts, so the samples below can see
        // them all running together.
        registry->GetBoard(devid)->BackupDownload();
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::size_t peak = 0;
    // Samples the busy count every millisecond until it reaches all twelve devices or ten seconds
    // pass; the 600 ms replies keep every backup running long enough for the peak to reach twelve.
    while (peak < kDevices && std::chrono::steady_clock::now() < deadline) {
        peak = std::max(peak, registry->BusyCount());
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(peak, kDevices);
    for (int devid = 0; devid < static_cast<int>(kDevices); ++devid) {
        ASSERT_TRUE(events->WaitForCount(Kind::Finished, 1, devid)) << devid;
    }
    // Once every device has reported its result, the count is back at zero.
    EXPECT_EQ(registry->BusyCount(), 0U);
    for (int devid = 0; devid < static_cast<int>(kDevices); ++devid) {
        std::vector<std::string> sequence;
        for (const EngineEvent& event : events->Events()) {
            if (event.devid != devid) {
                continue;
            }
            if (event.kind == Kind::Busy) {
                // A Busy event's result says which way the device turned: true for busy, false for
                // idle.
                sequence.emplace_back(event.result ? "busy" : "idle");
                EXPECT_EQ(event.generation, 1U);
            } else if (event.kind == Kind::Finished) {
                sequence.emplace_back(event.outcome == ExchangeOutcome::Done ? "done" : "not done");
            }
        }
        EXPECT_EQ(sequence, (std::vector<std::string>{"busy", "idle", "done"})) << devid;
    }
}

TEST_F(FleetTest, DevicesGoingDownAndComingBack) {
    sim.AddDevices(3);
    // A one-second period and a single unsuccessful poll, so device 1 turns Unavailable within a
    // couple of periods of going down.
    Start(1, 1);
    for (std::size_t i = 0; i < 3; ++i) {
        AddSimulated(i, "sim-" + std::to_string(i));
    }
    ASSERT_TRUE(WaitState(1, DeviceState::Available));
    sim.SetBehaviour(1, devsim::DeviceBehaviour{.down = true});
    ASSERT_TRUE(WaitState(1, DeviceState::Unavailable, 5s));
    EXPECT_TRUE(events->WaitPaneLine("sim-1: Status changed to \"Unavailable\""));
    // Going down asks for at least one mail.
    EXPECT_GE(MailRequests(1), 1U);
    {
        LockedDevice board = registry->GetBoard(1);
        // The software version reads N/A once the device is Unavailable.
        EXPECT_EQ(board->Status().softwareVersion, "N/A");
    }
    // The count before recovery, so exactly one more mail request can be waited for.
    std::size_t before = MailRequests(1);
    sim.SetBehaviour(1, devsim::DeviceBehaviour{});
    ASSERT_TRUE(WaitState(1, DeviceState::Available, 5s));
    EXPECT_TRUE(
        events->WaitFor([&](const auto& all) { return MailRequests(all, 1) == before + 1; }, 2s));
    EXPECT_EQ(State(0), DeviceState::Available);
    EXPECT_EQ(State(2), DeviceState::Available);
    EXPECT_EQ(MailRequests(0), 0U);
}

TEST_F(FleetTest, AddressEditRestartsTheWorkerDescriptionEditDoesNot) {
    sim.AddDevice();
    Start(100000);
    int devid = AddSimulated(0, "pbx");
    ASSERT_TRUE(WaitState(devid, DeviceState::Available));
    DeviceFields fields = registry->GetBoard(devid)->Fields();

    // A description change alone must keep the state and cause no new poll within 200 ms, so only
    // the first poll is recorded.
    fields.descr = "rack 2";
    ASSERT_TRUE(registry->EditBoard(devid, fields));
    EXPECT_EQ(State(devid), DeviceState::Available);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Polls(0).size(), 1U);

    // The new address reaches the same simulated device, so the worker restarts, the state passes
    // through Unknown, and a second poll arrives.
    fields.address = "localhost";
    events->Clear();
    ASSERT_TRUE(registry->EditBoard(devid, fields));
    ASSERT_TRUE(events->WaitPaneLine("pbx: Status changed to \"Available\""));
    EXPECT_EQ(Polls(0).size(), 2U);
    std::vector<std::string> lines;
    for (const EngineEvent& event : events->Of(Kind::LogPane)) {
        lines.push_back(event.text);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"pbx: Status changed to \"Unknown\"",
                                               "pbx: Status changed to \"Available\""}));
}

TEST_F(FleetTest, DeleteDuringALargeUploadReturnsAtOnceAndCutsTheBody) {
    // 50 MiB: 50 << 20 = 52,428,800 bytes, written as fifty 1 MiB blocks.
    constexpr std::uint64_t kSize = 50ULL << 20;
    const std::string file = backupDir / "firmware.img";
    {
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\x5a');
        for (std::uint64_t i = 0; i < kSize / block.size(); ++i) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    sim.AddDevice();
    Start(100000);
    int devid = AddSimulated(0, "pbx");
    ASSERT_TRUE(WaitState(devid, DeviceState::Available));
    registry->GetBoard(devid)->UploadConfig({file});
    ASSERT_TRUE(events->WaitForCount(Kind::Progress, 1, devid));
    // The first report comes as the file starts; let some of it reach the device.
    std::this_thread::sleep_for(20ms);

    auto started = std::chrono::steady_clock::now();
    // Deleting the board must return without waiting for the upload to finish.
    ASSERT_TRUE(registry->DeleteBoard(devid, false));
    auto took = std::chrono::steady_clock::now() - started;
    // RecordProperty puts the time in gtest's XML report as well as in the printout below.
    RecordProperty("delete_ms", static_cast<int>(took / 1ms));
    std::printf("DeleteBoard during the upload took %.1f ms\n",
                std::chrono::duration<double, std::milli>(took).count());
    // Bounded by the 50 ms stop wait; the margin is for a loaded machine, not the design.
    EXPECT_LT(took, 150ms);

    // The simulator notices the client's close only when it next reads; stopping it
    // makes it settle every open request, which records what arrived.
    EXPECT_EQ(registry->WaitForAbandonedWorkers(5s), 0U);
    sim.Stop();
    // Two requests: the first poll and the upload.
    ASSERT_EQ(sim.Records(0).size(), 2U);
    auto upload = sim.Records(0).back();
    EXPECT_EQ(upload.Field("cgiaction"), "do_upload");
    // The body stopped short of 52,428,800 bytes, so the delete cut the upload off mid-transfer.
    EXPECT_FALSE(upload.bodyComplete);
    EXPECT_LT(upload.bodySize, kSize);
    std::printf("The device received %llu of %llu body bytes\n",
                static_cast<unsigned long long>(upload.bodySize),
                static_cast<unsigned long long>(kSize));
}

TEST_F(FleetTest, FirmwareUpdateWithBackupFirstFlashesOnlyAfterABackupWasWritten) {
    const std::string image = backupDir / "firmware.img";
    WriteFile(image, std::string(4096, '\x01'));
    sim.AddDevices(2);
    sim.SetBehaviour(1, devsim::DeviceBehaviour{.htmlAnswer = true}); // answers "Not supported"
    Start(100000);
    for (std::size_t i = 0; i < 2; ++i) {
        int devid = AddSimulated(i, "pbx" + std::to_string(i));
        ASSERT_TRUE(WaitState(devid, DeviceState::Available));
        // true asks for a backup before the flash.
        registry->GetBoard(devid)->FirmwareUpdate(image, true);
    }
    // Two Finished events per device: one for the backup and one for the firmware update.
    ASSERT_TRUE(events->WaitForCount(Kind::Finished, 2, 0));
    ASSERT_TRUE(events->WaitForCount(Kind::Finished, 2, 1));

    std::vector<std::string> actions;
    for (const auto& record : sim.Records(0)) {
        actions.push_back(record.Field("cgiaction"));
    }
    // Device 0 sees its first poll, the backup, then the stop of services and the flash, in that
    // order.
    EXPECT_EQ(actions, (std::vector<std::string>{"do_getinfo", "do_backup_download",
                                                 "do_stop_services", "do_firmware_update"}));
    // Exactly one backup file was written under the device's folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(backupDir.Path() / "pbx0"),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(sim.SoftwareVersion(0), "5.3.13b");

    // Device 1's backup failed, so it never got the stop or the flash request.
    for (const auto& record : sim.Records(1)) {
        EXPECT_NE(record.Field("cgiaction"), "do_firmware_update");
        EXPECT_NE(record.Field("cgiaction"), "do_stop_services");
    }
    EXPECT_TRUE(events->HasPaneLine("pbx1 (Backup config): Not supported"));
    EXPECT_TRUE(
        events->HasPaneLine("pbx1 (Firmware update): Firmware update skipped: backup failed "
                            "(Not supported)"));
    EXPECT_EQ(State(1), DeviceState::Available); // it answered; nothing failed on the way
}

} // namespace
} // namespace zlk::test
