#pragma once

// A small HTTP endpoint on 127.0.0.1 for switching a running simulator from the outside
// (scripts, demos). Every call takes its arguments in the query string:
//
//   GET  /devices                          one JSON line per device
//   POST /behaviour?devices=3-5&down=1     settings as in BehaviourSettings.h (reboot=<ms> too)
//   GET  /records?device=3                 the kept records as JSON lines (all devices if absent)
//   POST /clear-records
//
// Answers are text; a bad argument gives status 400 and the reason.

#include "devsim/DeviceSimulator.h"

#include <cstdint>
#include <memory>

namespace zlk::devsim {

class ControlServer {
public:
    // Listens on 127.0.0.1:port (0: the system chooses); throws DeviceSimulatorError.
    // `simulator` must outlive the server.
    ControlServer(DeviceSimulator& simulator, std::uint16_t port);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    [[nodiscard]] std::uint16_t Port() const { return port_; }

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

// The answer of the control endpoint to `method` `path` with `arguments`: status and body.
// Separate from the HTTP side so that it can be tested directly.
struct ControlAnswer {
    int status = 200;
    std::string body;
};
ControlAnswer HandleControl(DeviceSimulator& simulator, const std::string& method,
                            const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& arguments);

// One JSON line describing a device (index, name, port, secure, version, behaviour).
std::string DeviceJsonLine(const DeviceSimulator& simulator, std::size_t device);

} // namespace zlk::devsim
