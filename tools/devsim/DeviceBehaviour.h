#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zlk::devsim {

// How a message-stream answer is cut short.
enum class StreamCut {
    None,
    MissingEnd,     // a clean answer that stops after `streamCutAfter` messages, no end message
    ConnectionDrop, // the full length is announced, the connection closes after those messages
};

// Faults a device can show, switchable at run time. The default is a healthy device.
// Precedence: down, stalled, answerBody, httpStatus, htmlAnswer, then the protocol answer;
// whatever is answered is delayed and slowed as set.
struct DeviceBehaviour {
    bool down = false;       // refuses connections (its listening socket is closed)
    bool stalled = false;    // accepts and reads requests, never answers
    int httpStatus = 0;      // non-zero: every request gets this status and a small HTML page
    bool htmlAnswer = false; // status 200 with an HTML page instead of the protocol
    StreamCut streamCut = StreamCut::None;
    std::size_t streamCutAfter = 1;          // messages sent before the cut
    std::uint64_t bytesPerSecond = 0;        // answers go out at this rate; 0 = at once
    std::chrono::milliseconds replyDelay{0}; // wait after the request before answering
    // Every request gets exactly these bytes (status httpStatus, or 200), whatever it asked:
    // for answers at the edges of the protocol.
    std::optional<std::string> answerBody{};

    friend bool operator==(const DeviceBehaviour&, const DeviceBehaviour&) = default;
};

} // namespace zlk::devsim
