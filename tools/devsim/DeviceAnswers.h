#pragma once

// What a simulated device answers: pure functions of the device's state, its behaviour and
// the request it received. The HTTP side only sends what these produce.

#include "devsim/DeviceBehaviour.h"
#include "devsim/DeviceSimulator.h"
#include "devsim/RequestRecord.h"

#include <chrono>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace zlk::devsim {

inline constexpr const char* kSinglePrefix = "centralized_management;";
inline constexpr const char* kStreamBegin = "centralized_management_begin\n\n";
inline constexpr const char* kStreamEnd = "centralized_management_end";
inline constexpr const char* kBackupMarker = "centralized_management_begin";

struct Answer {
    int status = 200;
    std::string contentType = "text/plain";
    std::string body;
    // Body bytes sent before the connection is dropped; npos sends the whole body.
    std::size_t cutAt = std::numeric_limits<std::size_t>::max();
    bool rebootAfter = false; // the device reboots once the answer is out
    std::string newVersion;   // non-empty: the version the device reports from now on
};

// "3 days 04:05:06"
std::string FormatUptime(std::chrono::seconds uptime);
// The status text without the protocol prefix, in the device's status format.
std::string FormatStatusText(const DeviceConfig& config, const std::string& version,
                             std::chrono::seconds uptime);
// "5.3.12b" -> "5.3.13b"; a version without a numeric build gets ".1" appended.
std::string NextVersion(const std::string& version);
std::vector<std::string> DefaultStreamMessages(const std::string& object);
// The message stream with its begin marker, messages and end message, cut as `cut` says;
// `cutAt` receives the byte count to send before dropping the connection (or npos).
std::string MessageStream(const std::vector<std::string>& messages, StreamCut cut,
                          std::size_t cutAfter, std::size_t& cutAt);
std::string HtmlPage(const std::string& title, const std::string& text);

// The answer of a device in `config` reporting `version`, up for `uptime`, to `request`
// (fields and files already parsed), with the fault switches of `behaviour` that shape the
// content (status, HTML, stream cut). Delay, rate, stall and down are the HTTP side's.
Answer BuildAnswer(const DeviceConfig& config, const std::string& version,
                   std::chrono::seconds uptime, const DeviceBehaviour& behaviour,
                   const RequestRecord& request);

} // namespace zlk::devsim
