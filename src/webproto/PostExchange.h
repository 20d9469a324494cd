#pragma once

// One POST of a prepared multipart body to a device and the reading of its answer, on libcurl's
// multi interface so that a stop request wakes the wait at once and the inactivity limit is our
// own: the exchange fails only when no byte has moved for the request time-out, never because
// a healthy transfer is slow.

#include "webproto/DeviceExchange.h"
#include "webproto/MultipartBody.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zlk {

class CZLKInetSession;

struct PostTarget {
    std::string address; // host name or IP address; an IPv6 address may come without brackets
    std::uint16_t port = 80;
    bool secure = false;
    std::string object;   // bare CGI name
    std::string boundary; // of the body's Content-Type
};

// Receives the answer on the exchange's thread.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    // The final status code and the announced body length (-1 when unknown), once, before any
    // body byte (at the end for an empty body). Returning false stops reading.
    virtual bool OnStatus(long code, std::int64_t contentLength) = 0;
    // The next body bytes; returning false stops reading (the answer is decided).
    virtual bool OnBody(std::string_view chunk) = 0;
    // The body ended and neither call above stopped the reading.
    virtual void OnEnd() = 0;
};

struct PostOutcome {
    enum class Kind {
        Completed,      // the sink got its answer (or refused the status)
        Interrupted,    // the stop signal ended the exchange
        TransportError, // connection, TLS, time-out, a file that could not be read, ...
    };
    Kind kind = Kind::TransportError;
    int code = 0;        // the transport error's code (libcurl's)
    std::string message; // its first line
};

// Sends the request and feeds the answer to `sink`. Requests exactly the headers Host,
// User-Agent, Content-Type and Content-Length; follows no redirect and does no HTTP
// authentication.
PostOutcome RunPost(const CZLKInetSession& session, const PostTarget& target, MultipartBody& body,
                    const ExchangeOptions& options, StopSignal& stop, ResponseSink& sink);

} // namespace zlk
