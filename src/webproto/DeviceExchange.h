#pragma once

// The contract between the device engine and the device web protocol. The protocol knows no
// device record: the engine hands it a DeviceTarget snapshot, the settings it needs, a stop
// signal and the hooks through which it reports; it returns an ExchangeResult.
//
// This header holds only the shared types and the entry points' signatures; the protocol
// library implements them.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zlk {

// Device action codes; also the value of `cgiaction` for the actions that send their own name.
enum class DeviceAction : int {
    None = 0,
    GetInfo = 1,
    Upload = 2,
    StopServices = 3,
    FirmwareUpdate = 4,
    Reboot = 5,
    UploadRestore = 6,
    BackupDownload = 7,
    UploadLanguage = 8,
    UploadLogo = 9,
    UploadScenario = 10,
};

// What the protocol needs of a device, copied by the worker before each exchange.
struct DeviceTarget {
    int devid = 0;
    std::string name;
    std::string address;
    bool secure = true;
    std::string port;  // as stored: text, converted like atoi and cut to 16 bits
    std::string sport; // the secure port, same rule
    std::string username;
    std::string password;
};

// The settings an exchange reads, snapshotted when it starts.
struct ExchangeOptions {
    int requestTimeoutSeconds = 60;
    bool ignoreInvalidCN = true;   // unknown certificate authority
    bool ignoreInvalidDate = true; // expired or not yet valid certificate
    bool ignoreInvalidName = true; // certificate issued for another host name
    std::string backupFolder;      // ends in "/"; backups go to <backupFolder><device name>/
};

// Asks a running exchange to stop. Shared between the device's worker and whoever stops it
// (device removal, application exit); Request() may be called from any thread and wakes an
// exchange that is waiting on the network.
class StopSignal {
public:
    virtual ~StopSignal() = default;
    void Request() {
        requested_.store(true, std::memory_order_release);
        Wake();
    }
    [[nodiscard]] bool IsRequested() const { return requested_.load(std::memory_order_acquire); }

protected:
    virtual void Wake() {}

private:
    std::atomic<bool> requested_{false};
};

// How an exchange reports while it runs. Both may be called on the worker thread only.
struct ExchangeHooks {
    // A line for the in-application log pane: text and level 0 Info, 1 Warning, 2 Error.
    // Already filtered and formatted as "<device> (<caption>): <text>".
    std::function<void(const std::string& text, int level)> report;
    // Upload or download progress, at most a few times a second.
    std::function<void(const std::string& file, std::uint64_t done, std::uint64_t total)> progress;
};

struct ExchangeResult {
    bool result = false;
    std::string info;
    bool fileSent = false; // the whole content of the upload file went out
};

// The six company details texts, in the order the upload sends them.
using CompanyDetails = std::array<std::string, 6>;

} // namespace zlk
