#include "devsim/DeviceSimulator.h"

#include "devsim/AcceptLoop.h"
#include "devsim/DeviceAnswers.h"
#include "devsim/Sha256.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>

namespace zlk::devsim {

using Clock = std::chrono::steady_clock;

namespace {

struct DaemonStop {
    void operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }
};
using DaemonPtr = std::unique_ptr<MHD_Daemon, DaemonStop>;

constexpr std::size_t kPostBufferSize = 16384;
constexpr unsigned kIdleTimeoutSeconds = 300;
// Per connection buffer for headers and body pieces; kept small because a fleet benchmark
// holds thousands of idle keep-alive connections.
constexpr std::size_t kConnectionMemory = 16384;
constexpr std::chrono::milliseconds kReapPeriod{250};

} // namespace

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

    std::size_t AddDevice(DeviceConfig config) {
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
        devices_[index]->config.port = devices_[index]->port;
        return index;
    }

    std::size_t DeviceCount() const {
        std::lock_guard lock(mutex_);
        return devices_.size();
    }

    template <typename F> auto WithDevice(std::size_t device, F&& f) const {
        std::lock_guard lock(mutex_);
        return f(Slot(device));
    }

    template <typename F> auto WithDevice(std::size_t device, F&& f) {
        std::lock_guard lock(mutex_);
        return f(Slot(device));
    }

    const TlsIdentity& DefaultIdentity() {
        std::lock_guard lock(engineMutex_);
        EnsureDefaultIdentity();
        return *defaultIdentity_;
    }

    void SetBehaviour(std::size_t device, const DeviceBehaviour& behaviour) {
        std::lock_guard lock(mutex_);
        DeviceSlot& slot = Slot(device);
        slot.behaviour = behaviour;
        if (!behaviour.stalled) {
            ResumeSuspended(device, /*stalledOnly=*/true);
        }
        UpdateListener(device);
    }

    void Reboot(std::size_t device, std::chrono::milliseconds duration) {
        std::lock_guard lock(mutex_);
        DeviceSlot& slot = Slot(device);
        slot.rebootUntil = Clock::now() + duration;
        UpdateListener(device);
        loop_.At(slot.rebootUntil, [this, device] { RebootEnded(device); });
    }

    std::string StatusText(std::size_t device) const {
        std::lock_guard lock(mutex_);
        const DeviceSlot& slot = Slot(device);
        return FormatStatusText(slot.config, slot.version, Uptime(slot));
    }

    std::vector<RequestRecord> Records(std::optional<std::size_t> device) const {
        std::lock_guard lock(mutex_);
        std::vector<RequestRecord> out;
        for (const auto& record : records_) {
            if (!device || record.device == *device) {
                out.push_back(record);
            }
        }
        return out;
    }

    void ClearRecords() {
        std::lock_guard lock(mutex_);
        records_.clear();
    }

    bool WaitForRecords(std::size_t device, std::size_t count,
                        std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return recordsChanged_.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(
                       std::count_if(records_.begin(), records_.end(),
                                     [&](const auto& r) { return r.device == device; })) >= count;
        });
    }

    void Stop() {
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
                CloseListener(i, false);
            }
            ResumeSuspended(std::nullopt, false);
        }
        std::lock_guard lock(engineMutex_);
        for (auto& engine : engines_) {
            engine->daemon.reset();
        }
    }

    // --- called by the engines' callbacks ---

    static void NotifyConnection(void* cls, MHD_Connection* connection, void** socketContext,
                                 MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<Impl*>(cls);
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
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
        std::unique_ptr<ConnectionContext> context(static_cast<ConnectionContext*>(*socketContext));
        *socketContext = nullptr;
        if (context) {
            std::lock_guard lock(self->mutex_);
            if (context->device < self->devices_.size()) {
                self->devices_[context->device]->connectionFds.erase(fd);
            }
        }
    }

    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* uploadData,
                             std::size_t* uploadDataSize, void** conCls) {
        auto* self = static_cast<Impl*>(cls);
        auto* request = static_cast<RequestContext*>(*conCls);
        if (request == nullptr) {
            *conCls = self->BeginRequest(connection, url, method, version);
            return MHD_YES;
        }
        if (request->aborted.load()) {
            return MHD_NO;
        }
        if (*uploadDataSize != 0) {
            self->TakeBody(*request, uploadData, *uploadDataSize);
            *uploadDataSize = 0;
            return MHD_YES;
        }
        return self->FinishRequest(*request);
    }

    static void Completed(void* cls, MHD_Connection*, void** conCls, MHD_RequestTerminationCode) {
        auto* self = static_cast<Impl*>(cls);
        std::unique_ptr<RequestContext> request(static_cast<RequestContext*>(*conCls));
        *conCls = nullptr;
        if (!request) {
            return;
        }
        if (!request->recorded) {
            self->Record(*request);
        }
        if (request->answer.rebootAfter && request->phase == RequestContext::Phase::Answered) {
            // Off the engine's thread: rebooting cuts connections and resumes suspended ones.
            const std::size_t device = request->device;
            self->loop_.At(Clock::now(), [self, device] {
                std::chrono::milliseconds duration{};
                {
                    std::lock_guard lock(self->mutex_);
                    duration = self->Slot(device).config.rebootDuration;
                }
                self->Reboot(device, duration);
            });
        }
    }

    static MHD_Result PostPart(void* cls, MHD_ValueKind, const char* key, const char* filename,
                               const char* contentType, const char*, const char* data,
                               std::uint64_t off, std::size_t size) {
        auto* request = static_cast<RequestContext*>(cls);
        RequestRecord& record = request->record;
        const std::string name = key != nullptr ? key : "";
        if (filename != nullptr) {
            const bool continues = off != 0 && request->lastPartIsFile && !record.files.empty() &&
                                   record.files.back().fieldName == name;
            if (!continues) {
                record.files.push_back(
                    {name, filename, contentType != nullptr ? contentType : "", 0, {}});
                request->fileHashes.emplace_back();
            }
            record.files.back().size += size;
            request->fileHashes.back().Update(data, size);
            request->lastPartIsFile = true;
        } else {
            const bool continues = off != 0 && !request->lastPartIsFile && !record.fields.empty() &&
                                   record.fields.back().first == name;
            if (!continues) {
                record.fields.emplace_back(name, std::string());
            }
            record.fields.back().second.append(data, size);
            request->lastPartIsFile = false;
        }
        return MHD_YES;
    }

    static ssize_t ReadAnswer(void* cls, std::uint64_t pos, char* buffer, std::size_t max) {
        auto* stream = static_cast<AnswerStream*>(cls);
        if (stream->aborted.load()) {
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
        const std::size_t offset = static_cast<std::size_t>(pos);
        const std::size_t end = std::min(stream->body.size(), stream->cutAt);
        if (offset >= end) {
            return offset >= stream->body.size() ? MHD_CONTENT_READER_END_OF_STREAM
                                                 : MHD_CONTENT_READER_END_WITH_ERROR;
        }
        std::size_t count = std::min(max, end - offset);
        if (stream->rate != 0) {
            const auto now = Clock::now();
            if (now < stream->nextAt) {
                stream->impl->SuspendUntil(stream->connection, stream->device, stream->nextAt,
                                           &stream->aborted);
                return 0;
            }
            const std::uint64_t slice = std::max<std::uint64_t>(1, stream->rate / 20);
            count = static_cast<std::size_t>(std::min<std::uint64_t>(count, slice));
            stream->nextAt = now + std::chrono::nanoseconds(count * 1000000000ULL / stream->rate);
        }
        std::memcpy(buffer, stream->body.data() + offset, count);
        return static_cast<ssize_t>(count);
    }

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

    void EnsureDefaultIdentity() {
        if (!defaultIdentity_) {
            defaultIdentity_ = options_.tls ? *options_.tls : GenerateSelfSignedIdentity();
        }
    }

    // The engine for a device: the shared plain one, the shared TLS one, or one for the
    // device's own certificate.
    Engine* EngineFor(const DeviceConfig& config) {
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

    Engine* StartEngine(bool secure, TlsIdentity identity) {
        auto engine = std::make_unique<Engine>();
        engine->secure = secure;
        engine->identity = std::move(identity);
        unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL |
                         MHD_USE_NO_LISTEN_SOCKET | MHD_ALLOW_SUSPEND_RESUME;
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
        if (!engine->daemon) {
            throw DeviceSimulatorError(secure ? "cannot start the HTTPS engine (certificate?)"
                                              : "cannot start the HTTP engine");
        }
        engines_.push_back(std::move(engine));
        return engines_.back().get();
    }

    // A socket bound to 127.0.0.1:port (0: the system chooses and `port` receives it).
    static int BindPort(std::uint16_t& port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            throw DeviceSimulatorError(std::string("socket: ") + std::strerror(errno));
        }
        const int one = 1;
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

    // Starts listening on the device's port, on its parked socket when it has one. Lock held.
    void OpenListener(std::size_t device) {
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

    // Stops listening and cuts every open connection of the device, as a device that goes off
    // does. With `park`, the port stays bound by a socket that does not listen: connections
    // are refused, and no other socket (a client's outgoing one included) can take the port
    // before the device comes back. Lock held.
    void CloseListener(std::size_t device, bool park) {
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

    // Opens or closes the listener as behaviour and reboot state say. Lock held.
    void UpdateListener(std::size_t device) {
        DeviceSlot& slot = *devices_[device];
        const bool wanted = !stopped_ && !slot.behaviour.down && Clock::now() >= slot.rebootUntil;
        if (!wanted) {
            CloseListener(device, true);
        } else if (!slot.listening) {
            OpenListener(device);
        }
    }

    void RebootEnded(std::size_t device) {
        std::lock_guard lock(mutex_);
        DeviceSlot& slot = Slot(device);
        if (Clock::now() < slot.rebootUntil) {
            return; // a later reboot has its own timer
        }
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

    void AcceptReady(std::uint64_t tag) {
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
                slot.connectionFds.insert(fd);
                pendingFds_[fd] = device;
                daemon = slot.engine->daemon.get();
            }
            if (MHD_add_connection(daemon, fd, reinterpret_cast<sockaddr*>(&peer), peerLength) !=
                MHD_YES) {
                // The engine has closed the socket already.
                std::lock_guard lock(mutex_);
                devices_[device]->connectionFds.erase(fd);
                pendingFds_.erase(fd);
            }
        }
    }

    RequestContext* BeginRequest(MHD_Connection* connection, const char* url, const char* method,
                                 const char* version) {
        auto request = std::make_unique<RequestContext>();
        request->impl = this;
        request->connection = connection;
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        if (info != nullptr && info->socket_context != nullptr) {
            request->device = static_cast<ConnectionContext*>(info->socket_context)->device;
        }
        RequestRecord& record = request->record;
        record.device = request->device;
        record.time = std::chrono::system_clock::now();
        record.method = method;
        record.path = url;
        record.version = version;
        MHD_get_connection_values(
            connection, MHD_HEADER_KIND,
            [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
                static_cast<RequestRecord*>(cls)->headers.emplace_back(key, value != nullptr ? value
                                                                                             : "");
                return MHD_YES;
            },
            &record);
        request->post =
            MHD_create_post_processor(connection, kPostBufferSize, &PostPart, request.get());
        bool stalled = false;
        {
            std::lock_guard lock(mutex_);
            stalled =
                request->device < devices_.size() && devices_[request->device]->behaviour.stalled;
        }
        if (stalled) {
            request->phase = RequestContext::Phase::Stalled;
            SuspendStalled(*request);
        }
        return request.release();
    }

    void TakeBody(RequestContext& request, const char* data, std::size_t size) {
        RequestRecord& record = request.record;
        record.bodySize += size;
        request.bodyHash.Update(data, size);
        if (record.body.size() < options_.rawBodyLimit) {
            record.body.append(data, std::min(size, options_.rawBodyLimit - record.body.size()));
        }
        if (request.post != nullptr && MHD_post_process(request.post, data, size) != MHD_YES) {
            MHD_destroy_post_processor(request.post);
            request.post = nullptr;
            request.record.multipartValid = false;
        }
    }

    MHD_Result FinishRequest(RequestContext& request) {
        using Phase = RequestContext::Phase;
        if (request.phase == Phase::Receiving) {
            request.record.bodyComplete = true;
            if (request.post != nullptr) {
                request.record.multipartValid = MHD_destroy_post_processor(request.post) == MHD_YES;
                request.post = nullptr;
            }
            request.record.bodySha256 = request.bodyHash.HexDigest();
            for (std::size_t i = 0; i < request.record.files.size(); ++i) {
                request.record.files[i].sha256 = request.fileHashes[i].HexDigest();
            }
            PrepareAnswer(request);
            if (request.behaviour.replyDelay.count() > 0) {
                request.phase = Phase::Delaying;
                request.answerAt = Clock::now() + request.behaviour.replyDelay;
            }
        }
        if (request.phase == Phase::Delaying) {
            if (Clock::now() < request.answerAt) {
                SuspendUntil(request.connection, request.device, request.answerAt,
                             &request.aborted);
                return MHD_YES;
            }
        }
        if (request.phase == Phase::Stalled) {
            SuspendStalled(request);
            return MHD_YES;
        }
        request.phase = Phase::Answered;
        return QueueAnswer(request);
    }

    // Decides the answer and records the request, so a client that has its answer also finds
    // the record.
    void PrepareAnswer(RequestContext& request) {
        {
            std::lock_guard lock(mutex_);
            DeviceSlot& slot = Slot(request.device);
            request.behaviour = slot.behaviour;
            request.answer = BuildAnswer(slot.config, slot.version, Uptime(slot), request.behaviour,
                                         request.record);
            if (!request.answer.newVersion.empty()) {
                slot.version = request.answer.newVersion;
            }
        }
        if (request.behaviour.stalled) {
            request.phase = RequestContext::Phase::Stalled;
            return;
        }
        request.record.answerStatus = request.answer.status;
        Record(request);
    }

    MHD_Result QueueAnswer(RequestContext& request) {
        const Answer& answer = request.answer;
        MHD_Response* response = nullptr;
        if (answer.cutAt >= answer.body.size() && request.behaviour.bytesPerSecond == 0) {
            response = MHD_create_response_from_buffer(
                answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
        } else {
            auto stream = std::make_unique<AnswerStream>();
            stream->impl = this;
            stream->device = request.device;
            stream->connection = request.connection;
            stream->body = answer.body;
            stream->cutAt = answer.cutAt;
            stream->rate = request.behaviour.bytesPerSecond;
            stream->nextAt = Clock::now();
            response = MHD_create_response_from_callback(answer.body.size(), 4096, &ReadAnswer,
                                                         stream.get(), &FreeAnswer);
            if (response != nullptr) {
                [[maybe_unused]] AnswerStream* ownedByResponse = stream.release();
            }
        }
        if (response == nullptr) {
            return MHD_NO;
        }
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
        const MHD_Result queued =
            MHD_queue_response(request.connection, static_cast<unsigned>(answer.status), response);
        MHD_destroy_response(response);
        return queued;
    }

    void Record(RequestContext& request) {
        request.recorded = true;
        if (options_.onRecord) {
            options_.onRecord(request.record);
        }
        {
            std::lock_guard lock(mutex_);
            if (options_.maxRecords > 0) {
                if (records_.size() >= options_.maxRecords) {
                    records_.pop_front();
                }
                records_.push_back(request.record);
            }
        }
        recordsChanged_.notify_all();
    }

    void SuspendStalled(RequestContext& request) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(request.connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        std::lock_guard lock(mutex_);
        suspended_[request.connection] = {request.device, ++nextToken_, &request.aborted, true,
                                          info != nullptr ? info->connect_fd : -1};
        MHD_suspend_connection(request.connection);
        if (!reaperArmed_) {
            reaperArmed_ = true;
            loop_.At(Clock::now() + kReapPeriod, [this] { ReapStalled(); });
        }
    }

    // The engine does not watch suspended connections, so a stalled device would keep every
    // connection its clients gave up on. Close those whose client has gone.
    void ReapStalled() {
        std::lock_guard lock(mutex_);
        bool anyLeft = false;
        for (auto it = suspended_.begin(); it != suspended_.end();) {
            const Suspension& s = it->second;
            if (!s.stalled) {
                ++it;
                continue;
            }
            pollfd p{s.fd, POLLRDHUP, 0};
            if (s.fd >= 0 && poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                s.abort->store(true);
                MHD_resume_connection(it->first);
                it = suspended_.erase(it);
            } else {
                anyLeft = true;
                ++it;
            }
        }
        reaperArmed_ = anyLeft;
        if (anyLeft) {
            loop_.At(Clock::now() + kReapPeriod, [this] { ReapStalled(); });
        }
    }

    void SuspendUntil(MHD_Connection* connection, std::size_t device, Clock::time_point when,
                      std::atomic<bool>* abort) {
        std::uint64_t token = 0;
        {
            std::lock_guard lock(mutex_);
            token = ++nextToken_;
            suspended_[connection] = {device, token, abort, false};
            MHD_suspend_connection(connection);
        }
        loop_.At(when, [this, connection, token] {
            std::lock_guard lock(mutex_);
            const auto found = suspended_.find(connection);
            if (found != suspended_.end() && found->second.token == token) {
                suspended_.erase(found);
                MHD_resume_connection(connection);
            }
        });
    }

    // Wakes suspended connections of a device (or all) and tells them to give up: the
    // connection closes without an answer. Lock held.
    void ResumeSuspended(std::optional<std::size_t> device, bool stalledOnly) {
        for (auto it = suspended_.begin(); it != suspended_.end();) {
            const Suspension& s = it->second;
            if ((device && s.device != *device) || (stalledOnly && !s.stalled)) {
                ++it;
                continue;
            }
            s.abort->store(true);
            MHD_resume_connection(it->first);
            it = suspended_.erase(it);
        }
    }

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

DeviceSimulator::DeviceSimulator() : DeviceSimulator(Options{}) {}

DeviceSimulator::DeviceSimulator(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

DeviceSimulator::~DeviceSimulator() {
    impl_->Stop();
}

std::size_t DeviceSimulator::AddDevice(DeviceConfig config) {
    return impl_->AddDevice(std::move(config));
}

std::vector<std::size_t> DeviceSimulator::AddDevices(std::size_t count,
                                                     const DeviceConfig& config) {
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
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

} // namespace zlk::devsim
