#pragma once

// The simulator's inside, shared by the files that implement it, one concern each:
//   DeviceSimulator.cpp      the public class, its queries and the request records
//   SimulatorListeners.cpp   devices, their listening sockets, reboots and the HTTP engines
//   SimulatorAnswers.cpp     a request from its first byte to its answer and its record
//   SimulatorSuspension.cpp  connections parked while a device stalls or an answer waits
//
// Threads: the accept loop's (accepting, and the timers: reboot ends, delayed answers, the
// reaper of stalled connections), the HTTP engines' (requests and answers), and every caller
// of the public class.
//
// Members, and what guards them:
//   options_       fixed at construction
//   mutex_         devices_ (every DeviceSlot and everything in it), records_ (and
//                  recordsChanged_ waits on it), pendingFds_, suspended_, nextToken_,
//                  stopped_, reaperArmed_
//   engineMutex_   engines_, plainEngine_, tlsEngine_, defaultIdentity_
//   loop_          thread-safe on its own; called with mutex_ held, it calls back without
//                  its own lock held
// mutex_ and engineMutex_ are never held together. A RequestContext or an AnswerStream belongs
// to one connection and is used by one engine thread at a time; only its `aborted` flag is
// shared (atomic, set by whoever resumes the connection to make it give up).

#include "devsim/AcceptLoop.h"
#include "devsim/DeviceAnswers.h"
#include "devsim/DeviceSimulator.h"
#include "devsim/Sha256.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <microhttpd.h>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace zlk::devsim {

using Clock = std::chrono::steady_clock;

struct DaemonStop {
    void operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }
};
using DaemonPtr = std::unique_ptr<MHD_Daemon, DaemonStop>;

// One HTTP engine: a daemon without a listening socket of its own; the accept loop hands it
// connections. The PEM texts must outlive the daemon.
struct Engine {
    TlsIdentity identity;
    bool secure = false;
    DaemonPtr daemon;
};

struct DeviceSlot {
    DeviceConfig config;
    DeviceBehaviour behaviour;
    std::string version;
    Clock::time_point bootTime;
    Clock::time_point rebootUntil{};
    std::uint16_t port = 0;
    int listenFd = -1; // listening, or parked (bound, not listening) while down
    bool listening = false;
    Engine* engine = nullptr;
    std::set<int> connectionFds; // accepted and not yet closed by the engine
};

// A suspended connection and how to wake it: `abort` tells its handler to give up.
struct Suspension {
    std::size_t device = 0;
    std::uint64_t token = 0;
    std::atomic<bool>* abort = nullptr;
    bool stalled = false;
    int fd = -1; // of a stalled connection, watched for the client going away
};

struct ConnectionContext {
    std::size_t device = 0;
};

struct RequestContext {
    enum class Phase { Receiving, Stalled, Delaying, Answered };

    DeviceSimulator::Impl* impl = nullptr;
    std::size_t device = 0;
    MHD_Connection* connection = nullptr;
    RequestRecord record;
    MHD_PostProcessor* post = nullptr;
    Sha256 bodyHash;
    std::vector<Sha256> fileHashes; // one per record.files entry
    bool lastPartIsFile = false;
    Phase phase = Phase::Receiving;
    Clock::time_point answerAt;
    bool recorded = false;
    std::atomic<bool> aborted{false};
    DeviceBehaviour behaviour;
    Answer answer;

    ~RequestContext() {
        if (post != nullptr) {
            MHD_destroy_post_processor(post);
        }
    }
};

// The body of an answer sent slowly or cut short, owned by its response.
struct AnswerStream {
    DeviceSimulator::Impl* impl = nullptr;
    std::size_t device = 0;
    MHD_Connection* connection = nullptr;
    std::string body;
    std::size_t cutAt = std::string::npos;
    std::uint64_t rate = 0;
    Clock::time_point nextAt;
    std::atomic<bool> aborted{false};
};

class DeviceSimulator::Impl {
public:
    explicit Impl(Options options)
        : options_(std::move(options)), loop_([this](std::uint64_t tag) { AcceptReady(tag); }) {
        RaiseFileLimit();
    }

    ~Impl() { Stop(); }

    // The public class's operations.
    std::size_t AddDevice(DeviceConfig config);
    std::size_t DeviceCount() const;
    template <typename F> auto WithDevice(std::size_t device, F&& f) const {
        std::lock_guard lock(mutex_);
        return f(Slot(device));
    }
    template <typename F> auto WithDevice(std::size_t device, F&& f) {
        std::lock_guard lock(mutex_);
        return f(Slot(device));
    }
    const TlsIdentity& DefaultIdentity();
    void SetBehaviour(std::size_t device, const DeviceBehaviour& behaviour);
    void Reboot(std::size_t device, std::chrono::milliseconds duration);
    std::string StatusText(std::size_t device) const;
    std::vector<RequestRecord> Records(std::optional<std::size_t> device) const;
    void ClearRecords();
    bool WaitForRecords(std::size_t device, std::size_t count,
                        std::chrono::milliseconds timeout) const;
    void Stop();

    // The HTTP engines' callbacks.
    static void NotifyConnection(void* cls, MHD_Connection* connection, void** socketContext,
                                 MHD_ConnectionNotificationCode code);
    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* uploadData,
                             std::size_t* uploadDataSize, void** conCls);
    static void Completed(void* cls, MHD_Connection*, void** conCls, MHD_RequestTerminationCode);
    static MHD_Result PostPart(void* cls, MHD_ValueKind, const char* key, const char* filename,
                               const char* contentType, const char*, const char* data,
                               std::uint64_t off, std::size_t size);
    static ssize_t ReadAnswer(void* cls, std::uint64_t pos, char* buffer, std::size_t max);
    static void FreeAnswer(void* cls) { delete static_cast<AnswerStream*>(cls); }

private:
    DeviceSlot& Slot(std::size_t device) const {
        if (device >= devices_.size()) {
            throw std::out_of_range("no such simulated device");
        }
        return *devices_[device];
    }

    static std::chrono::seconds Uptime(const DeviceSlot& slot) {
        return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - slot.bootTime);
    }

    // Listeners, engines and reboots (SimulatorListeners.cpp). "Lock held": mutex_.
    void EnsureDefaultIdentity();
    // The engine for a device: the shared plain one, the shared TLS one, or one for the
    // device's own certificate.
    Engine* EngineFor(const DeviceConfig& config);
    Engine* StartEngine(bool secure, TlsIdentity identity);
    // A socket bound to 127.0.0.1:port (0: the system chooses and `port` receives it).
    static int BindPort(std::uint16_t& port);
    // Starts listening on the device's port, on its parked socket when it has one. Lock held.
    void OpenListener(std::size_t device);
    // Stops listening and cuts every open connection of the device, as a device that goes off
    // does. With `park`, the port stays bound by a socket that does not listen: connections
    // are refused, and no other socket (a client's outgoing one included) can take the port
    // before the device comes back. Lock held.
    void CloseListener(std::size_t device, bool park);
    // Opens or closes the listener as behaviour and reboot state say. Lock held.
    void UpdateListener(std::size_t device);
    void RebootEnded(std::size_t device);
    void AcceptReady(std::uint64_t tag);

    // Requests and answers (SimulatorAnswers.cpp).
    RequestContext* BeginRequest(MHD_Connection* connection, const char* url, const char* method,
                                 const char* version);
    void TakeBody(RequestContext& request, const char* data, std::size_t size);
    MHD_Result FinishRequest(RequestContext& request);
    // Decides the answer and records the request, so a client that has its answer also finds
    // the record.
    void PrepareAnswer(RequestContext& request);
    MHD_Result QueueAnswer(RequestContext& request);
    void Record(RequestContext& request);

    // Suspended connections (SimulatorSuspension.cpp).
    void SuspendStalled(RequestContext& request);
    // The engine does not watch suspended connections, so a stalled device would keep every
    // connection its clients gave up on. Close those whose client has gone.
    void ReapStalled();
    void SuspendUntil(MHD_Connection* connection, std::size_t device, Clock::time_point when,
                      std::atomic<bool>* abort);
    // Wakes suspended connections of a device (or all) and tells them to give up: the
    // connection closes without an answer. Lock held.
    void ResumeSuspended(std::optional<std::size_t> device, bool stalledOnly);

    Options options_;
    mutable std::mutex mutex_; // devices, records, suspensions, pending descriptors
    mutable std::condition_variable recordsChanged_;
    std::vector<std::unique_ptr<DeviceSlot>> devices_;
    std::deque<RequestRecord> records_;
    std::unordered_map<int, std::size_t> pendingFds_;
    std::unordered_map<MHD_Connection*, Suspension> suspended_;
    std::uint64_t nextToken_ = 0;
    bool stopped_ = false;
    bool reaperArmed_ = false;

    std::mutex engineMutex_; // engines and the default identity
    std::optional<TlsIdentity> defaultIdentity_;
    std::vector<std::unique_ptr<Engine>> engines_;
    Engine* plainEngine_ = nullptr;
    Engine* tlsEngine_ = nullptr;

    AcceptLoop loop_; // last: its thread stops first
};

} // namespace zlk::devsim
