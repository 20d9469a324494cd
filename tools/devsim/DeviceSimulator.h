#pragma once

// Simulated devices for tests, benchmarks and demos: each device listens on its own port of
// 127.0.0.1 (plain HTTP or HTTPS), takes the multipart POSTs the console sends to its CGI
// objects, checks the credentials, answers in the "centralized_management" text protocol and
// records every request it receives.
//
// Scale: one accept loop thread serves every listening socket; accepted connections go to two
// shared HTTP engines (one plain, one TLS; Options::workerThreads threads each), whose
// multipart parser is libmicrohttpd's. Thousands of devices therefore cost file descriptors,
// not threads. A device with a certificate of its own (DeviceConfig::tls) gets an engine of
// its own: meant for a handful of certificate test cases, not for fleets.
//
// Threads: every public member may be called from any thread. Records are appended before the
// answer goes out, so a client that has read its answer finds its request in Records().
// Failure: setting up (binding, certificates, the HTTP engine) throws DeviceSimulatorError.

#include "devsim/DeviceBehaviour.h"
#include "devsim/RequestRecord.h"
#include "devsim/TlsIdentity.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zlk::devsim {

class DeviceSimulatorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a device reports its version in the status answer: "Software version: <version> -
// <detail>" or "<version> - <detail>$$<product>$$<uptime>$$<host name>".
enum class StatusFormat { SoftwareVersion, DollarSeparated };

// What a device is; fixed when it is added, except the version (changed by a firmware update).
struct DeviceConfig {
    std::string name;       // for the workspace file; empty gives "sim-<index>"
    bool secure = false;    // HTTPS
    std::uint16_t port = 0; // 0: the system chooses (tests); else bound with SO_REUSEADDR
    std::string username = "admin";
    std::string password = "admin";
    StatusFormat statusFormat = StatusFormat::SoftwareVersion;
    std::string softwareVersion = "5.3.12b"; // major.minor.build[suffix]
    std::string versionDetail = "build 7";
    std::string productName = "PBX-100";
    std::string hostName = "pbx1";
    // The version reported after a firmware update; empty raises the build number by one.
    std::string versionAfterFirmwareUpdate;
    // How long a reboot keeps the device from accepting connections.
    std::chrono::milliseconds rebootDuration{2000};
    // The configuration a backup returns after the marker.
    std::string backupPayload = std::string("ZLKBACKUP\x01\x02\x00\xff", 13);
    // Messages of the message-stream answers by CGI object ("backuprestoreconf.cgi",
    // "languageupload.cgi", "uploadfile.cgi", "loadlogo.cgi"); a missing object gets defaults.
    std::map<std::string, std::vector<std::string>> streamMessages;
    // The device's own certificate; empty uses the simulator's.
    std::optional<TlsIdentity> tls;
};

class DeviceSimulator {
public:
    struct Options {
        // Worker threads of each HTTP engine (plain and TLS).
        int workerThreads = 1;
        // The certificate of HTTPS devices without one of their own; empty generates a
        // self-signed pair for "localhost" / 127.0.0.1 at start.
        std::optional<TlsIdentity> tls;
        // Records kept in memory; the oldest go first. 0 keeps none (use onRecord). A fleet
        // benchmark polling thousands of devices should keep few or none.
        std::size_t maxRecords = 10000;
        // Raw body bytes kept per record (RequestRecord::body).
        std::size_t rawBodyLimit = 1 << 20;
        // Called for every record, on a worker thread, outside the simulator's locks.
        std::function<void(const RequestRecord&)> onRecord;
    };

    DeviceSimulator();
    explicit DeviceSimulator(Options options);
    ~DeviceSimulator(); // stops every device and joins every thread
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    // Adds a device and starts listening at once; returns its index (0, 1, ...).
    std::size_t AddDevice(DeviceConfig config = {});
    // Adds `count` devices made from `config`; with a non-zero config.port, device i listens
    // on config.port + i. Names get "-<index>" appended (or are "sim-<index>").
    std::vector<std::size_t> AddDevices(std::size_t count, const DeviceConfig& config = {});

    [[nodiscard]] std::size_t DeviceCount() const;
    [[nodiscard]] std::uint16_t Port(std::size_t device) const;
    [[nodiscard]] bool IsSecure(std::size_t device) const;
    // "http://127.0.0.1:<port>/" or "https://..."
    [[nodiscard]] std::string BaseUrl(std::size_t device) const;
    [[nodiscard]] DeviceConfig Config(std::size_t device) const;
    // The version text the status answer reports now.
    [[nodiscard]] std::string SoftwareVersion(std::size_t device) const;
    // The status text (without the protocol prefix) the device would answer now.
    [[nodiscard]] std::string StatusText(std::size_t device) const;
    [[nodiscard]] const TlsIdentity& DefaultIdentity() const;

    // Behaviour switches take effect for the next request (down: at once).
    void SetBehaviour(std::size_t device, const DeviceBehaviour& behaviour);
    [[nodiscard]] DeviceBehaviour Behaviour(std::size_t device) const;
    // Makes the device unreachable for `duration` as a reboot does.
    void Reboot(std::size_t device, std::chrono::milliseconds duration);

    // Records of all devices (or of one), oldest first.
    [[nodiscard]] std::vector<RequestRecord> Records() const;
    [[nodiscard]] std::vector<RequestRecord> Records(std::size_t device) const;
    void ClearRecords();
    // Waits until `count` records of the device exist; false on time-out.
    [[nodiscard]] bool
    WaitForRecords(std::size_t device, std::size_t count,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Stops every device (connections refused afterwards). Called by the destructor.
    void Stop();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Raises the soft limit of open files to the hard limit; returns the new soft limit.
std::uint64_t RaiseFileLimit();

} // namespace zlk::devsim
