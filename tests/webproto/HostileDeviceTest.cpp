// Devices that answer without end, too much, or one byte at a time: every exchange must end in
// bounded time with a clear result, and the memory it takes must stay flat.

#include "ExchangeFixture.h"
#include "ScriptedServer.h"
#include "support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace zlk {
namespace {

using namespace std::chrono_literals;
using test::Connection;

// How much the process may grow during one hostile exchange. AddressSanitizer keeps freed
// memory in a quarantine of up to 256 MiB, which the resident figure counts; an unbounded
// reader still grows by gigabytes.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kGrowthLimit = (64U + 256U) << 20;
#else
constexpr std::size_t kGrowthLimit = 64U << 20;
#endif

// The peak resident memory of this process since the last ResetPeakMemory, in bytes.
std::size_t PeakMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

void ResetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Sends `head`, then `unit` again and again until the client hangs up, `count` units are out
// or the time is up; `pause` between units makes a device that drips.
test::ScriptedServer::Script Endless(std::string head, std::string unit,
                                     std::chrono::milliseconds pause = 0ms,
                                     std::size_t count = SIZE_MAX) {
    return [=](Connection& connection) {
        test::ReadRequest(connection);
        const auto end = std::chrono::steady_clock::now() + 60s;
        if (!connection.Send(head)) {
            return;
        }
        for (std::size_t sent = 0; sent < count && std::chrono::steady_clock::now() < end; ++sent) {
            if (!connection.Send(unit)) {
                return;
            }
            std::this_thread::sleep_for(pause);
        }
    };
}

const std::string kOpenHead = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";

TEST(HostileDevice, EveryExchangeEndsInBoundedTimeWithFlatMemory) {
    const test::TempDir dir;
    const std::string backups = (dir.Path() / "Backup").string() + "/";
    std::filesystem::create_directory(backups);
    const std::string language = (dir.Path() / "lang.tar.gz").string();
    std::ofstream(language) << "pack";
    const std::string block(64 * 1024, 'x');
    struct Case {
        const char* what;
        DeviceAction action;
        test::ScriptedServer::Script script;
        std::string info; // how the result must start
    };
    const Case cases[] = {
        {"endless status", DeviceAction::GetInfo,
         Endless(kOpenHead + "centralized_management;", block), "Not supported"},
        {"100 MB status", DeviceAction::GetInfo,
         Endless("HTTP/1.1 200 OK\r\nContent-Length: 104857624\r\nConnection: close\r\n\r\n"
                 "centralized_management;",
                 block, 0ms, 1600),
         "Not supported"},
        {"endless message stream", DeviceAction::UploadLanguage,
         Endless(kOpenHead + "centralized_management_begin\n\n",
                 "Installing, please wait\n\n" + std::string(4000, 'y')),
         "Not supported"},
        {"endless backup", DeviceAction::BackupDownload,
         Endless(kOpenHead + "centralized_management_begin", block),
         "Backup stopped: the device sent more than 64 MiB"},
        {"status dripping a byte at a time", DeviceAction::GetInfo,
         Endless(kOpenHead + "centralized_management;", "c", 300ms),
         "The operation timed out: no complete answer within 4"},
        {"backup dripping a byte at a time", DeviceAction::BackupDownload,
         Endless(kOpenHead + "centralized_management_begin", "b", 300ms),
         "The operation timed out: no complete answer within 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScriptedServer server(c.script);
        ExchangeOptions options = test::QuickOptions(2);
        options.backupFolder = backups;
        StopSignal stop;
        ResetPeakMemory();
        const std::size_t before = PeakMemory();
        const auto start = std::chrono::steady_clock::now();
        const ExchangeResult result =
            DoBoardAction(test::Session(), test::LocalDevice(server.Port()), c.action,
                          c.action == DeviceAction::UploadLanguage ? language : std::string(), {},
                          options, stop, {});
        const auto spent = std::chrono::steady_clock::now() - start;
        EXPECT_NE(result.outcome, ExchangeOutcome::Done);
        EXPECT_TRUE(result.info.starts_with(c.info)) << result.info;
        EXPECT_LT(spent, 20s);
        // The kernel updates the high-water mark lazily: a reading may fall a few pages below
        // the one taken before the exchange.
        const std::size_t after = PeakMemory();
        const std::size_t grew = after > before ? after - before : 0;
        EXPECT_LT(grew, kGrowthLimit) << "grew by " << grew;
        if (result.info.starts_with("Backup stopped")) {
            // Nothing of a stopped backup is left behind, not even a partial file.
            EXPECT_TRUE(std::filesystem::is_empty(backups + "Dev"));
        }
    }
}

} // namespace
} // namespace zlk
