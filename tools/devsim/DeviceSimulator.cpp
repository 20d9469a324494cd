/*
 * Implements the simulator's queries and request records on its Impl, and forwards every public
 * DeviceSimulator call to that Impl. Device and record queries take mutex_, the default
 * certificate is guarded by engineMutex_, and record waiters sleep on recordsChanged_ under
 * mutex_. The per-device getters read a DeviceSlot through WithDevice. RaiseFileLimit lets a large
 * fleet open more sockets.
 */
#include "devsim/SimulatorImpl.h"

#include <algorithm>
#include <sys/resource.h>

// The public class forwards to its Impl (SimulatorImpl.h); the queries and the request records
// live here, the rest in the Simulator*.cpp files.

namespace zlk::devsim {

std::size_t DeviceSimulator::Impl::DeviceCount() const {
    std::lock_guard lock(mutex_);
    return devices_.size();
}

const TlsIdentity& DeviceSimulator::Impl::DefaultIdentity() {
    std::lock_guard lock(engineMutex_);
    EnsureDefaultIdentity();
    // The identity is created on first use under engineMutex_; the returned reference points at
    // what defaultIdentity_ holds, not at a copy.
    return *defaultIdentity_;
}

std::string DeviceSimulator::Impl::StatusText(std::size_t device) const {
    std::lock_guard lock(mutex_);
    const DeviceSlot& slot = Slot(device);
    // Version and uptime are read under the same lock, so they describe the device at one moment.
    return FormatStatusText(slot.config, slot.version, Uptime(slot));
}

std::vector<RequestRecord> DeviceSimulator::Impl::Records(std::optional<std::size_t> device) const {
    std::lock_guard lock(mutex_);
    std::vector<RequestRecord> out;
    // The copy is taken under the lock, so callers get a snapshot that later requests do not
    // change; a device with no records gives an empty list.
    for (const auto& record : records_) {
        if (!device || record.device == *device) {
            out.push_back(record);
        }
    }
    return out;
}

void DeviceSimulator::Impl::ClearRecords() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

bool DeviceSimulator::Impl::WaitForRecords(std::size_t device, std::size_t count,
                                           std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate recounts the kept records on every wake-up, so records removed by ClearRecords
    // or by the maxRecords limit count against the wait; with maxRecords 0, only a count of 0 can
    // succeed.
    return recordsChanged_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(
                   std::count_if(records_.begin(), records_.end(),
                                 [&](const auto& r) { return r.device == device; })) >= count;
    });
}

DeviceSimulator::DeviceSimulator() : DeviceSimulator(Options{}) {}

DeviceSimulator::DeviceSimulator(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

DeviceSimulator::~DeviceSimulator() {
    // Stop runs while the Impl is still whole, before impl_ destroys it.
    impl_->Stop();
}

std::size_t DeviceSimulator::AddDevice(DeviceConfig config) {
    return impl_->AddDevice(std::move(config));
}

std::vector<std::size_t> DeviceSimulator::AddDevices(std::size_t count,
                                                     const DeviceConfig& config) {
    // The last port used is config.port + count - 1, so the check allows up to 65535: starting at
    // 65530, 6 devices fit, and a 7th would need 65536.
    if (config.port != 0 && config.port + count > 65536) {
        throw DeviceSimulatorError("ports from " + std::to_string(config.port) +
                                   " leave no room for " + std::to_string(count) + " devices");
    }
    std::vector<std::size_t> indexes;
    for (std::size_t i = 0; i < count; ++i) {
        DeviceConfig one = config;
        if (config.port != 0) {
            one.port = static_cast<std::uint16_t>(config.port + i);
        }
        // Names end with the index the device is about to get: with two devices already present,
        // name "pbx" gives "pbx-2", then "pbx-3".
        const std::size_t next = impl_->DeviceCount();
        one.name = config.name.empty() ? "sim-" + std::to_string(next)
                                       : config.name + "-" + std::to_string(next);
        indexes.push_back(impl_->AddDevice(std::move(one)));
    }
    return indexes;
}

std::size_t DeviceSimulator::DeviceCount() const {
    return impl_->DeviceCount();
}

std::uint16_t DeviceSimulator::Port(std::size_t device) const {
    return impl_->WithDevice(device, [](const DeviceSlot& slot) { return slot.port; });
}

bool DeviceSimulator::IsSecure(std::size_t device) const {
    return impl_->WithDevice(device, [](const DeviceSlot& slot) { return slot.config.secure; });
}

std::string DeviceSimulator::BaseUrl(std::size_t device) const {
    return impl_->WithDevice(device, [](const DeviceSlot& slot) {
        return std::string(slot.config.secure ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(slot.port) + "/";
    });
}

DeviceConfig DeviceSimulator::Config(std::size_t device) const {
    return impl_->WithDevice(device, [](const DeviceSlot& slot) { return slot.config; });
}

std::string DeviceSimulator::SoftwareVersion(std::size_t device) const {
    return impl_->WithDevice(device, [](const DeviceSlot& slot) { return slot.version; });
}

std::string DeviceSimulator::StatusText(std::size_t device) const {
    return impl_->StatusText(device);
}

const TlsIdentity& DeviceSimulator::DefaultIdentity() const {
    return impl_->DefaultIdentity();
}

void DeviceSimulator::SetBehaviour(std::size_t device, const DeviceBehaviour& behaviour) {
    impl_->SetBehaviour(device, behaviour);
}

DeviceBehaviour DeviceSimulator::Behaviour(std::size_t device) const {
    return impl_->WithDevice(device, [](const DeviceSlot& slot) { return slot.behaviour; });
}

void DeviceSimulator::Reboot(std::size_t device, std::chrono::milliseconds duration) {
    impl_->Reboot(device, duration);
}

std::vector<RequestRecord> DeviceSimulator::Records() const {
    return impl_->Records(std::nullopt);
}

std::vector<RequestRecord> DeviceSimulator::Records(std::size_t device) const {
    return impl_->Records(device);
}

void DeviceSimulator::ClearRecords() {
    impl_->ClearRecords();
}

bool DeviceSimulator::WaitForRecords(std::size_t device, std::size_t count,
                                     std::chrono::milliseconds timeout) const {
    return impl_->WaitForRecords(device, count, timeout);
}

void DeviceSimulator::Stop() {
    impl_->Stop();
}

std::uint64_t RaiseFileLimit() {
    rlimit limit{};
    // 0 means the limit could not be read.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        // A failing setrlimit is not reported; reading the limit again gives the value actually in
        // force.
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

} // namespace zlk::devsim
