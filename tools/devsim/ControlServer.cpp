/*
 * Serves the control endpoint. libmicrohttpd, bound to the loopback address, calls Impl::Access on
 * its own polling thread. Access gathers the query-string arguments and hands method, path and
 * arguments to HandleControl. HandleControl routes the four calls to the simulator and turns
 * SettingError into 400 and DeviceSimulatorError into 500; Access then copies the resulting text
 * into the HTTP response. The server owns only the daemon and only borrows the simulator, so every
 * simulator call made here runs on the daemon's thread.
 */
#include "devsim/ControlServer.h"

#include "devsim/BehaviourSettings.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

namespace zlk::devsim {
namespace {

// Returns the same words that the cut= setting takes; None and any value outside the enum fall
// through to "none".
const char* CutName(StreamCut cut) {
    switch (cut) {
    case StreamCut::MissingEnd:
        return "missing";
    case StreamCut::ConnectionDrop:
        return "drop";
    case StreamCut::None:
        break;
    }
    return "none";
}

ControlAnswer SetBehaviour(DeviceSimulator& simulator,
                           const std::vector<std::pair<std::string, std::string>>& arguments) {
    // A request without devices= or device= applies to every device; when either key appears
    // several times, the last one wins.
    std::string selection = "all";
    std::vector<std::pair<std::string, std::string>> settings;
    for (const auto& argument : arguments) {
        if (argument.first == "devices" || argument.first == "device") {
            selection = argument.second;
        } else {
            settings.push_back(argument);
        }
    }
    // The selection and the settings are both parsed before any device is touched, so a bad
    // argument gives 400 and changes nothing. Example: devices=3-5&down=1 selects devices 3, 4 and
    // 5 and answers "ok 3 devices".
    const std::vector<std::size_t> devices =
        ParseDeviceSelection(selection, simulator.DeviceCount());
    const BehaviourChange change = ParseBehaviourChange(settings);
    for (const std::size_t device : devices) {
        // Each device starts from its current behaviour, so settings that are not named keep their
        // values unless reset=1 is given; the reboot comes after the new behaviour is set.
        simulator.SetBehaviour(device, ApplyBehaviourChange(simulator.Behaviour(device), change));
        if (change.reboot) {
            simulator.Reboot(device, *change.reboot);
        }
    }
    return {200, "ok " + std::to_string(devices.size()) + " devices\n"};
}

ControlAnswer ListRecords(DeviceSimulator& simulator,
                          const std::vector<std::pair<std::string, std::string>>& arguments) {
    std::vector<RequestRecord> records;
    bool one = false;
    // Only device keys count here. Several device keys concatenate their selections, so records
    // come grouped by device in selection order, not in overall arrival order.
    for (const auto& [key, value] : arguments) {
        if (key == "device") {
            const auto devices = ParseDeviceSelection(value, simulator.DeviceCount());
            for (const std::size_t device : devices) {
                auto more = simulator.Records(device);
                records.insert(records.end(), more.begin(), more.end());
            }
            one = true;
        }
    }
    // Without any device key, every kept record is listed, oldest first.
    if (!one) {
        records = simulator.Records();
    }
    std::string body;
    for (const auto& record : records) {
        body += ToJsonLine(record) + "\n";
    }
    return {200, body};
}

} // namespace

std::string DeviceJsonLine(const DeviceSimulator& simulator, std::size_t device) {
    const DeviceConfig config = simulator.Config(device);
    const DeviceBehaviour b = simulator.Behaviour(device);
    // The free texts (name, version, body) go through JsonQuoted; numbers and booleans are written
    // bare, and an absent answerBody is written as null.
    return "{\"device\":" + std::to_string(device) + ",\"name\":" + JsonQuoted(config.name) +
           ",\"port\":" + std::to_string(simulator.Port(device)) +
           ",\"secure\":" + (config.secure ? "true" : "false") +
           ",\"version\":" + JsonQuoted(simulator.SoftwareVersion(device)) +
           ",\"down\":" + (b.down ? "true" : "false") +
           ",\"stalled\":" + (b.stalled ? "true" : "false") +
           ",\"status\":" + std::to_string(b.httpStatus) +
           ",\"html\":" + (b.htmlAnswer ? "true" : "false") + ",\"cut\":\"" + CutName(b.streamCut) +
           "\",\"cutafter\":" + std::to_string(b.streamCutAfter) +
           ",\"rate\":" + std::to_string(b.bytesPerSecond) +
           ",\"delay\":" + std::to_string(b.replyDelay.count()) +
           ",\"body\":" + (b.answerBody ? JsonQuoted(*b.answerBody) : std::string("null")) + "}";
}

ControlAnswer HandleControl(DeviceSimulator& simulator, const std::string& method,
                            const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& arguments) {
    try {
        // Both path and method must match, so for example a GET of /behaviour falls through to the
        // 404 answer.
        if (path == "/devices" && method == "GET") {
            std::string body;
            for (std::size_t i = 0; i < simulator.DeviceCount(); ++i) {
                body += DeviceJsonLine(simulator, i) + "\n";
            }
            return {200, body};
        }
        if (path == "/behaviour" && method == "POST") {
            return SetBehaviour(simulator, arguments);
        }
        if (path == "/records" && method == "GET") {
            return ListRecords(simulator, arguments);
        }
        if (path == "/clear-records" && method == "POST") {
            simulator.ClearRecords();
            return {200, "ok\n"};
        }
        return {404, "unknown call: " + method + " " + path + "\n"};
    } catch (const SettingError& error) {
        return {400, std::string(error.what()) + "\n"};
    } catch (const DeviceSimulatorError& error) {
        return {500, std::string(error.what()) + "\n"};
    }
}

class ControlServer::Impl {
public:
    explicit Impl(DeviceSimulator& simulator) : simulator_(simulator) {}

    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char*,
                             std::size_t* uploadDataSize, void** conCls) {
        if (*conCls == nullptr) {
            *conCls = connection; // the first call only announces the request
            return MHD_YES;
        }
        if (*uploadDataSize != 0) {
            *uploadDataSize = 0; // control calls carry no body
            return MHD_YES;
        }
        // Arguments come from the query string only; a key given without a value arrives with a
        // null value and is kept as an empty string.
        std::vector<std::pair<std::string, std::string>> arguments;
        MHD_get_connection_values(
            connection, MHD_GET_ARGUMENT_KIND,
            [](void* list, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
                static_cast<std::vector<std::pair<std::string, std::string>>*>(list)->emplace_back(
                    key, value != nullptr ? value : "");
                return MHD_YES;
            },
            &arguments);
        // cls is the Impl passed to MHD_start_daemon, which lives until the destructor stops the
        // daemon.
        auto* self = static_cast<Impl*>(cls);
        const ControlAnswer answer = HandleControl(self->simulator_, method, url, arguments);
        // MHD_RESPMEM_MUST_COPY makes libmicrohttpd copy the body, because answer is destroyed
        // when Access returns.
        MHD_Response* response = MHD_create_response_from_buffer(
            answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
        if (response == nullptr) {
            return MHD_NO;
        }
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
        const MHD_Result queued =
            MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
        // Queueing keeps its own reference to the response, so releasing ours here does not cancel
        // the answer.
        MHD_destroy_response(response);
        return queued;
    }

    DeviceSimulator& simulator_;
    MHD_Daemon* daemon_ = nullptr;
};

ControlServer::ControlServer(DeviceSimulator& simulator, std::uint16_t port)
    : impl_(std::make_unique<Impl>(simulator)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    impl_->daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, port,
                                      nullptr, nullptr, &Impl::Access, impl_.get(),
                                      MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_END);
    if (impl_->daemon_ == nullptr) {
        throw DeviceSimulatorError("cannot start the control endpoint on 127.0.0.1:" +
                                   std::to_string(port));
    }
    // With port 0 the system picks the port, so the bound port is read back; if that query fails,
    // the requested port is kept.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(impl_->daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info != nullptr ? info->port : port;
}

ControlServer::~ControlServer() {
    // Stopping the daemon ends its polling thread, so no Access call can reach the Impl after
    // this.
    MHD_stop_daemon(impl_->daemon_);
}

} // namespace zlk::devsim
