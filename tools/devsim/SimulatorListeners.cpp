/*
 * Manages the life of simulated devices. AddDevice records a slot and opens its loopback listening
 * socket. The event loop reports readiness to AcceptReady, which accepts sockets and hands them to
 * one of the shared HTTP engines, and NotifyConnection ties each engine connection back to its
 * device through pendingFds_. UpdateListener decides from the behaviour, the reboot deadline and
 * the stop flag whether a device listens; when it must not, CloseListener keeps the port bound but
 * not listening. mutex_ guards the device slots, pendingFds_ and the suspensions, and engineMutex_
 * guards the engines, which have no listen socket of their own and so get every connection through
 * MHD_add_connection.
 */
#include "devsim/SimulatorImpl.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

// Devices come and go here: adding one, its listening socket (opened, parked while it is down
// or rebooting, closed at stop), accepting its connections for the HTTP engines, and the
// engines themselves.

namespace zlk::devsim {
namespace {

// Passed to the engines as their connection timeout, in seconds, so a connection idle for five
// minutes is closed.
constexpr unsigned kIdleTimeoutSeconds = 300;
// Per connection buffer for headers and body pieces; kept small because a fleet benchmark
// holds thousands of idle keep-alive connections.
constexpr std::size_t kConnectionMemory = 16384;

} // namespace

// EngineFor runs before mutex_ is taken, since it locks engineMutex_ and may start a daemon. The
// slot is pushed before OpenListener because OpenListener looks it up by index, and it is popped
// again if the listener fails, so a failed add leaves no slot behind. The index is devices_.size()
// at push time, so devices are numbered 0, 1, 2 in the order added; an unnamed device at index 3
// becomes "sim-3".
std::size_t DeviceSimulator::Impl::AddDevice(DeviceConfig config) {
    Engine* engine = EngineFor(config);
    std::unique_lock lock(mutex_);
    if (stopped_) {
        throw DeviceSimulatorError("the simulator is stopped");
    }
    const std::size_t index = devices_.size();
    auto slot = std::make_unique<DeviceSlot>();
    if (config.name.empty()) {
        config.name = "sim-" + std::to_string(index);
    }
    slot->version = config.softwareVersion;
    slot->bootTime = Clock::now();
    slot->port = config.port;
    slot->engine = engine;
    slot->config = std::move(config);
    devices_.push_back(std::move(slot));
    try {
        OpenListener(index);
    } catch (...) {
        devices_.pop_back();
        throw;
    }
    // BindPort writes the real port back into slot.port, so a requested port 0 is replaced here by
    // the one the system chose.
    devices_[index]->config.port = devices_[index]->port;
    return index;
}

// Lifting a stall wakes only this device's stalled requests, with their aborted flag set; delayed
// answers keep their timers. UpdateListener then parks or reopens the listener to match the new
// down flag.
void DeviceSimulator::Impl::SetBehaviour(std::size_t device, const DeviceBehaviour& behaviour) {
    std::lock_guard lock(mutex_);
    DeviceSlot& slot = Slot(device);
    slot.behaviour = behaviour;
    if (!behaviour.stalled) {
        ResumeSuspended(device, /*stalledOnly=*/true);
    }
    UpdateListener(device);
}

// The deadline is set first so UpdateListener sees the device as unwanted and parks its listener,
// which also shuts down its open connections. A second reboot before the first ends moves the
// deadline, and the first timer then finds the deadline still ahead and does nothing.
void DeviceSimulator::Impl::Reboot(std::size_t device, std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    DeviceSlot& slot = Slot(device);
    slot.rebootUntil = Clock::now() + duration;
    UpdateListener(device);
    loop_.At(slot.rebootUntil, [this, device] { RebootEnded(device); });
}

// stopped_ is set under the lock first, so a second call returns at once and AddDevice refuses new
// devices. loop_.Stop is called without mutex_ held; the loop's callbacks (AcceptReady,
// RebootEnded, the timers) lock mutex_ themselves.
void DeviceSimulator::Impl::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
    }
    loop_.Stop();
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            // With park false each port is released outright, parked ones included, and every open
            // connection is shut down.
            CloseListener(i, false);
        }
        // Every remaining suspension, of any device and kind, is then woken with its aborted flag
        // set.
        ResumeSuspended(std::nullopt, false);
    }
    // Engines go last, under engineMutex_, by resetting each daemon handle; the Engine objects
    // themselves stay in engines_.
    std::lock_guard lock(engineMutex_);
    for (auto& engine : engines_) {
        engine->daemon.reset();
    }
}

// Called by an engine when a connection starts and when it ends. On start it creates the
// connection's context and moves the device index that AcceptReady stored in pendingFds_ into it.
// On the end it takes back ownership of that context, frees it, and drops the descriptor from the
// device's connectionFds so CloseListener no longer shuts it down.
void DeviceSimulator::Impl::NotifyConnection(void* cls, MHD_Connection* connection,
                                             void** socketContext,
                                             MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    // Accepted descriptors are never negative, so -1 matches no pending entry.
    const int fd = info != nullptr ? info->connect_fd : -1;
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto context = std::make_unique<ConnectionContext>();
        std::lock_guard lock(self->mutex_);
        const auto found = self->pendingFds_.find(fd);
        if (found != self->pendingFds_.end()) {
            context->device = found->second;
            self->pendingFds_.erase(found);
        }
        *socketContext = context.release();
        return;
    }
    // Any code other than the start code is taken as the end of the connection.
    std::unique_ptr<ConnectionContext> context(static_cast<ConnectionContext*>(*socketContext));
    *socketContext = nullptr;
    if (context) {
        std::lock_guard lock(self->mutex_);
        if (context->device < self->devices_.size()) {
            self->devices_[context->device]->connectionFds.erase(fd);
        }
    }
}

// Uses options_.tls when given, otherwise a generated self-signed identity; it is made once and
// kept. EngineFor calls it under engineMutex_.
void DeviceSimulator::Impl::EnsureDefaultIdentity() {
    if (!defaultIdentity_) {
        defaultIdentity_ = options_.tls ? *options_.tls : GenerateSelfSignedIdentity();
    }
}

// Plain devices share one HTTP engine, and HTTPS devices without their own identity share one
// HTTPS engine, each started on first need. A device with its own config.tls gets a new engine on
// every call, since an engine is given one key and certificate. Three plain devices, two default
// HTTPS ones and one with its own certificate start three engines.
Engine* DeviceSimulator::Impl::EngineFor(const DeviceConfig& config) {
    std::lock_guard lock(engineMutex_);
    if (!config.secure) {
        if (plainEngine_ == nullptr) {
            plainEngine_ = StartEngine(false, {});
        }
        return plainEngine_;
    }
    if (config.tls) {
        return StartEngine(true, *config.tls);
    }
    if (tlsEngine_ == nullptr) {
        EnsureDefaultIdentity();
        tlsEngine_ = StartEngine(true, *defaultIdentity_);
    }
    return tlsEngine_;
}

// identity is moved into the Engine before the options are built, so the key and certificate
// pointers refer to strings that live as long as the Engine. The engine polls with epoll on its
// own thread, has no listen socket and allows suspend and resume for stalled and delayed answers.
Engine* DeviceSimulator::Impl::StartEngine(bool secure, TlsIdentity identity) {
    auto engine = std::make_unique<Engine>();
    engine->secure = secure;
    engine->identity = std::move(identity);
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET |
                     MHD_ALLOW_SUSPEND_RESUME;
    if (secure) {
        flags |= MHD_USE_TLS;
    }
    std::vector<MHD_OptionItem> items = {
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&NotifyConnection), this},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Completed), this},
        {MHD_OPTION_CONNECTION_LIMIT, 60000, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionMemory), nullptr},
    };
    // A pool is requested only for more than one thread; with one, the internal polling thread
    // serves every connection.
    if (options_.workerThreads > 1) {
        items.push_back({MHD_OPTION_THREAD_POOL_SIZE, options_.workerThreads, nullptr});
    }
    if (secure) {
        items.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0,
                         const_cast<char*>(engine->identity.privateKeyPem.c_str())});
        items.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0,
                         const_cast<char*>(engine->identity.certificatePem.c_str())});
    }
    items.push_back({MHD_OPTION_END, 0, nullptr});
    engine->daemon.reset(MHD_start_daemon(flags, 0, nullptr, nullptr, &Access, this,
                                          MHD_OPTION_ARRAY, items.data(), MHD_OPTION_END));
    // The throw comes before the engine is stored, so engines_ gains no entry for a failed start.
    if (!engine->daemon) {
        throw DeviceSimulatorError(secure ? "cannot start the HTTPS engine (certificate?)"
                                          : "cannot start the HTTP engine");
    }
    // The pointer returned refers to the heap Engine, not the vector element, so it stays valid as
    // engines_ grows.
    engines_.push_back(std::move(engine));
    return engines_.back().get();
}

// Creates a non-blocking loopback TCP socket that is bound but not yet listening, and writes the
// actual port back through port; with port 0 the system picks a free one. A bind failure closes
// the socket before throwing.
int DeviceSimulator::Impl::BindPort(std::uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw DeviceSimulatorError(std::string("socket: ") + std::strerror(errno));
    }
    const int one = 1;
    // Lets the port be bound again while earlier connections on it are still in TIME_WAIT, as
    // happens when a device is parked and later reopened.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(fd);
        throw DeviceSimulatorError("cannot bind 127.0.0.1:" + std::to_string(port) + ": " +
                                   std::strerror(error));
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// A parked socket is reused, and a new one is bound only when listenFd is -1. It is then
// registered with the loop under the device index as tag, which AcceptReady receives back. On a
// listen or Watch failure the socket is closed and listenFd reset to -1, so a later call binds
// afresh.
void DeviceSimulator::Impl::OpenListener(std::size_t device) {
    DeviceSlot& slot = *devices_[device];
    if (slot.listenFd < 0) {
        slot.listenFd = BindPort(slot.port);
    }
    if (listen(slot.listenFd, 128) != 0) {
        const int error = errno;
        close(slot.listenFd);
        slot.listenFd = -1;
        throw DeviceSimulatorError("cannot listen on 127.0.0.1:" + std::to_string(slot.port) +
                                   ": " + std::strerror(error));
    }
    try {
        loop_.Watch(slot.listenFd, device);
    } catch (const std::system_error& error) {
        close(slot.listenFd);
        slot.listenFd = -1;
        throw DeviceSimulatorError(error.what());
    }
    slot.listening = true;
}

// With park true a listening device gets a fresh bound, non-listening socket on the same port, so
// connections are refused while the port stays reserved for it; an already parked socket is left
// alone. With park false every socket of the device is closed. Either way its open connections are
// shut down and its suspended requests woken with aborted set.
void DeviceSimulator::Impl::CloseListener(std::size_t device, bool park) {
    DeviceSlot& slot = *devices_[device];
    if (slot.listening) {
        loop_.Unwatch(slot.listenFd);
        close(slot.listenFd);
        slot.listenFd = -1;
        slot.listening = false;
        if (park) {
            try {
                slot.listenFd = BindPort(slot.port);
            } catch (const DeviceSimulatorError&) {
                // Bound again when the device comes back.
            }
        }
    } else if (!park && slot.listenFd >= 0) {
        close(slot.listenFd);
        slot.listenFd = -1;
    }
    // The engine still owns these sockets (it closes them after telling us), so shutting
    // them down cannot hit a reused descriptor.
    for (const int fd : slot.connectionFds) {
        shutdown(fd, SHUT_RDWR);
    }
    ResumeSuspended(device, false);
}

void DeviceSimulator::Impl::UpdateListener(std::size_t device) {
    DeviceSlot& slot = *devices_[device];
    // A device listens only while the simulator runs, its behaviour is not down and any reboot
    // deadline has passed; during a reboot wanted is false and the listener is parked. Reopening
    // may throw from OpenListener.
    const bool wanted = !stopped_ && !slot.behaviour.down && Clock::now() >= slot.rebootUntil;
    if (!wanted) {
        CloseListener(device, true);
    } else if (!slot.listening) {
        OpenListener(device);
    }
}

void DeviceSimulator::Impl::RebootEnded(std::size_t device) {
    std::lock_guard lock(mutex_);
    DeviceSlot& slot = Slot(device);
    if (Clock::now() < slot.rebootUntil) {
        return; // a later reboot has its own timer
    }
    // bootTime restarts here, so any time counted from it starts at the end of the reboot, not at
    // the Reboot call.
    slot.bootTime = Clock::now();
    try {
        UpdateListener(device);
    } catch (const DeviceSimulatorError&) {
        // The port could not be kept and was taken meanwhile: try again shortly rather
        // than lose the device.
        loop_.At(Clock::now() + std::chrono::milliseconds(100),
                 [this, device] { RebootEnded(device); });
    }
}

// tag is the device index given to Watch. At most 64 connections are accepted per call, which
// bounds the time one readiness event takes. The listener is checked again under mutex_ on each
// turn because it can be parked or closed in between. The loop ends when accept4 fails, including
// EAGAIN once the non-blocking queue is empty.
void DeviceSimulator::Impl::AcceptReady(std::uint64_t tag) {
    const auto device = static_cast<std::size_t>(tag);
    for (int i = 0; i < 64; ++i) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        int fd = -1;
        MHD_Daemon* daemon = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (device >= devices_.size() || !devices_[device]->listening) {
                return;
            }
            DeviceSlot& slot = *devices_[device];
            fd = accept4(slot.listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            // Both maps are filled before the engine sees the descriptor, because its start
            // notification reads pendingFds_ and can run as soon as MHD_add_connection is called.
            slot.connectionFds.insert(fd);
            pendingFds_[fd] = device;
            daemon = slot.engine->daemon.get();
        }
        // Called without mutex_ held, because NotifyConnection locks mutex_ and may run within
        // this call.
        if (MHD_add_connection(daemon, fd, reinterpret_cast<sockaddr*>(&peer), peerLength) !=
            MHD_YES) {
            // The engine has closed the socket already.
            std::lock_guard lock(mutex_);
            devices_[device]->connectionFds.erase(fd);
            pendingFds_.erase(fd);
        }
    }
}

} // namespace zlk::devsim
