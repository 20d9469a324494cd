// Ctrl-C while a slow device is in the middle of an operation: zlkctl stops at once, reports
// the device "interrupted" and exits with 130.

#include "ZlkctlFixture.h"
#include "support/DrippingServer.h"

#include <csignal>

namespace zlk::test {
namespace {

using namespace std::chrono_literals;

class ZlkctlInterrupt : public ZlkctlFixture {};

TEST_F(ZlkctlInterrupt, SigintDuringASlowUploadExitsWith130) {
    // The device takes the language pack, then reports on it slowly: at 400 bytes a second
    // its answer takes about a minute; a poll's answer well under a second.
    devsim::DeviceConfig config;
    config.name = "slow";
    config.streamMessages["languageupload.cgi"] =
        std::vector<std::string>(300, "Installing language pack, please wait");
    const std::size_t slow = sim.AddDevice(config);
    const std::size_t quick = AddDevice("quick");
    WriteWorkspace();
    sim.SetBehaviour(slow, {.bytesPerSecond = 400});
    const std::string pack = File("de.lng", std::string(1 << 20, 'L'));

    auto zlkctl = env.Start({"-w", workspace, "--json", "language", pack});
    // The upload request reached the device (records come before the answer).
    auto uploading = [&] {
        for (const auto& record : sim.Records(slow)) {
            if (record.path == "/languageupload.cgi") {
                return true;
            }
        }
        return false;
    };
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!uploading() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(uploading()) << zlkctl->Err();
    std::this_thread::sleep_for(200ms);

    auto interrupted = std::chrono::steady_clock::now();
    zlkctl->Signal(SIGINT);
    const int status = zlkctl->Wait(10s);
    const auto took = std::chrono::steady_clock::now() - interrupted;
    EXPECT_EQ(status, 130) << zlkctl->Out() << zlkctl->Err();
    EXPECT_LT(took, 3s) << "Ctrl-C was not prompt";
    FlatJson json = FlattenJson(zlkctl->Out());
    EXPECT_EQ(json["interrupted"], "true");
    EXPECT_EQ(json["ok"], "false");
    std::map<std::string, std::string> outcome;
    for (int i = 0; i < 2; ++i) {
        outcome[json["devices." + std::to_string(i) + ".name"]] =
            json["devices." + std::to_string(i) + ".result"];
    }
    EXPECT_EQ(outcome["slow"], "interrupted") << zlkctl->Out();
    EXPECT_EQ(outcome["quick"], "ok") << zlkctl->Out();
    (void)quick;
}

TEST_F(ZlkctlInterrupt, SigintInTableFormShowsTheInterruptedDevice) {
    devsim::DeviceConfig config;
    config.name = "slow";
    config.backupPayload = std::string(200000, 'B');
    const std::size_t slow = sim.AddDevice(config);
    WriteWorkspace();
    SetBackupFolder();
    sim.SetBehaviour(slow, {.bytesPerSecond = 20000});

    auto zlkctl = env.Start({"-w", workspace, "backup"});
    ASSERT_TRUE(sim.WaitForRecords(slow, 2, 15s)); // the poll, then the backup request
    std::this_thread::sleep_for(200ms);
    zlkctl->Signal(SIGINT);
    EXPECT_EQ(zlkctl->Wait(10s), 130) << zlkctl->Out() << zlkctl->Err();
    EXPECT_NE(zlkctl->Out().find("slow    interrupted  Interrupted"), std::string::npos)
        << zlkctl->Out();
    // No cut backup is left looking like a complete one (a restore would pick it).
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(backups) / "slow", ec)) {
        EXPECT_FALSE(entry.path().extension() == ".bin") << entry.path() << " holds a cut backup";
    }
}

TEST_F(ZlkctlInterrupt, SigintOrSigtermDuringAMailEndsIt) {
    // A server that never greets, and one that greets a byte a second.
    for (const char* greeting : {"", "220 almost ready to take your mail"}) {
        for (const int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(greeting) + " signal " + std::to_string(signal));
            DrippingServer server(greeting, 1s);
            WriteSettings(
                "[Settings]\nSmtpHost=127.0.0.1\nSmtpPort=" + std::to_string(server.Port()) +
                "\nSender=zlk@example.com\nRecipients=admin@example.com\n");
            auto zlkctl = env.Start({"mail", "test"});
            std::this_thread::sleep_for(1500ms); // connected, and waiting for the greeting
            const auto interrupted = std::chrono::steady_clock::now();
            zlkctl->Signal(signal);
            EXPECT_EQ(zlkctl->Wait(10s), 130) << zlkctl->Out() << zlkctl->Err();
            EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 1s);
        }
    }
}

} // namespace
} // namespace zlk::test
