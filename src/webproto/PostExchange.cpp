/*
 * Posts a MultipartBody over libcurl's multi interface and feeds the answer to a ResponseSink.
 * RunPost builds the URL and the header list, then configures one easy handle whose read, write
 * and socket callbacks all share a single Transfer record. Drive then polls the multi handle until
 * the transfer completes, a stop is raised, the inactivity limit passes or an overall deadline
 * passes. The callbacks leave flags in Transfer, and after the loop RunPost uses them to turn
 * libcurl's result into Completed, Interrupted or TransportError. Transfer and the error buffer
 * must outlive the handles, because cleanup can still call back into them.
 */
#include "webproto/PostExchange.h"

#include "webproto/CZLKInetSession.h"
#include "webproto/TlsPolicy.h"

#include <algorithm>
#include <chrono>
#include <curl/curl.h>
#include <linux/sockios.h>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace zlk {
namespace {

using Clock = std::chrono::steady_clock;

// These deleters let each unique_ptr release its libcurl object with the matching cleanup call on
// every early return.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Shared by the callbacks of one transfer.
struct Transfer {
    CURL* easy = nullptr;
    MultipartBody* body = nullptr;
    ResponseSink* sink = nullptr;
    // OnStatus runs at most once: statusHandled latches it, and statusAccepted keeps the sink's
    // answer for later chunks and for the final check in RunPost.
    bool statusHandled = false;
    bool statusAccepted = false;
    // Set when the sink refused the status or a body chunk; RunPost then treats libcurl's write
    // error as a normal end.
    bool sinkStopped = false;
    // Set by ReadBody so that RunPost can tell a stop or an unreadable file apart from libcurl's
    // generic callback abort.
    bool bodyStopped = false;
    bool bodyFileError = false;
    curl_socket_t socket = CURL_SOCKET_BAD; // the connection's socket while it is open

    // Called at the first body byte, or after the transfer when no body came. It reads the status
    // code and the announced length, which libcurl reports as -1 when unknown.
    bool HandleStatus() {
        if (!statusHandled) {
            statusHandled = true;
            long code = 0;
            curl_off_t length = -1;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            statusAccepted = sink->OnStatus(code, static_cast<std::int64_t>(length));
            sinkStopped = !statusAccepted;
        }
        return statusAccepted;
    }
};

std::size_t ReadBody(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    MultipartBody::ReadStatus status = MultipartBody::ReadStatus::Data;
    // size * count is the room libcurl offers; Read copies at most that many bytes.
    const std::size_t got = transfer->body->Read(buffer, size * count, status);
    switch (status) {
    case MultipartBody::ReadStatus::Stopped:
        transfer->bodyStopped = true;
        // An aborted read makes libcurl end with CURLE_ABORTED_BY_CALLBACK; the flag keeps the
        // actual reason.
        return CURL_READFUNC_ABORT;
    case MultipartBody::ReadStatus::FileError:
        transfer->bodyFileError = true;
        return CURL_READFUNC_ABORT;
    default:
        return got;
    }
}

std::size_t WriteAnswer(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // Returning fewer bytes than were offered makes libcurl fail with CURLE_WRITE_ERROR. RunPost
    // accepts that as a normal end because sinkStopped is set, either here or inside HandleStatus.
    if (transfer->sinkStopped || !transfer->HandleStatus()) {
        return 0; // ends the transfer; not an error of ours
    }
    if (!transfer->sink->OnBody(std::string_view(data, length))) {
        transfer->sinkStopped = true;
        return 0;
    }
    return length;
}

// Records the connection's socket as libcurl sets it up, so BytesMoved can query its send queue.
int RememberSocket(void* user, curl_socket_t socket, curlsocktype /*purpose*/) {
    static_cast<Transfer*>(user)->socket = socket;
    return CURL_SOCKOPT_OK;
}

// This callback replaces libcurl's own close, so it must close the socket itself. The stored
// socket is cleared only when it is the one being closed, so BytesMoved stops querying it.
int ForgetSocket(void* user, curl_socket_t socket) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->socket == socket) {
        transfer->socket = CURL_SOCKET_BAD;
    }
    return ::close(socket);
}

// Keeps the text up to the first CR or LF: "bad\r\nmore" gives "bad". Text with neither is
// returned whole.
std::string FirstLine(std::string text) {
    const std::size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) {
        text.erase(end);
    }
    return text;
}

PostOutcome Failure(int code, std::string message) {
    return PostOutcome{PostOutcome::Kind::TransportError, code, FirstLine(std::move(message))};
}

std::unique_ptr<CURLU, UrlDeleter> BuildUrl(const PostTarget& target) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    std::string host = target.address;
    // A colon marks an IPv6 literal, which libcurl's host part needs in brackets: "fe80::1"
    // becomes "[fe80::1]", and an already bracketed address is left as it is.
    if (host.find(':') != std::string::npos && host.front() != '[') {
        host = "[" + host + "]";
    }
    const std::string port = std::to_string(target.port);
    const std::string path = "/" + target.object;
    if (!url ||
        curl_url_set(url.get(), CURLUPART_SCHEME, target.secure ? "https" : "http", 0) !=
            CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) {
        // The partly built handle is freed by UrlDeleter when null is returned.
        return nullptr;
    }
    return url;
}

// A fingerprint of the transfer's progress: it changes whenever a byte moves. Besides libcurl's
// counters it holds the socket's unsent and unacknowledged bytes, which shrink while the device
// drains a full send buffer even though libcurl writes nothing new meanwhile.
std::pair<std::uint64_t, std::uint64_t> BytesMoved(CURL* easy, curl_socket_t socket) {
    // SIOCOUTQ gives the bytes still waiting in the socket's send queue; without it, or on
    // failure, the queue counts as 0.
    std::uint64_t queued = 0;
#ifdef SIOCOUTQ
    if (socket != CURL_SOCKET_BAD) {
        int pending = 0;
        if (::ioctl(socket, SIOCOUTQ, &pending) == 0 && pending > 0) {
            queued = static_cast<std::uint64_t>(pending);
        }
    }
#endif
    curl_off_t up = 0;
    curl_off_t down = 0;
    long headers = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headers);
    // Drive compares the whole pair, so a queue that shrinks and counters that grow both count as
    // activity.
    return {queued, static_cast<std::uint64_t>(up) + static_cast<std::uint64_t>(down) +
                        static_cast<std::uint64_t>(headers)};
}

// Leaves the stop signal's waker only once the multi handle it wakes is no longer used.
class WakerScope {
public:
    // curl_multi_wakeup breaks the curl_multi_poll in Drive, so a stop is seen at once instead of
    // after the poll's wait.
    WakerScope(StopSignal& stop, CURLM* multi) : stop_(stop) {
        stop_.SetWaker([multi] { curl_multi_wakeup(multi); });
    }
    ~WakerScope() { stop_.SetWaker({}); }
    WakerScope(const WakerScope&) = delete;
    WakerScope& operator=(const WakerScope&) = delete;

private:
    StopSignal& stop_;
};

// Runs the transfer until it ends, the stop signal is raised, nothing has moved for the
// inactivity limit, or (when `overallSeconds` is positive) the whole exchange took that long.
// `result` receives libcurl's result of a finished transfer.
PostOutcome Drive(CURLM* multi, CURL* handle, const Transfer& transfer, StopSignal& stop,
                  int timeoutSeconds, int overallSeconds, CURLcode& result) {
    const auto inactivityLimit = std::chrono::seconds(timeoutSeconds);
    // A zero or negative overall limit means there is no deadline.
    const auto deadline = overallSeconds > 0 ? Clock::now() + std::chrono::seconds(overallSeconds)
                                             : Clock::time_point::max();
    const WakerScope waker(stop, multi);
    auto lastActivity = Clock::now();
    std::pair<std::uint64_t, std::uint64_t> moved{0, 0};
    for (;;) {
        int running = 0;
        // Advances the transfer; all the callbacks above run inside this call.
        const CURLMcode performed = curl_multi_perform(multi, &running);
        if (performed != CURLM_OK) {
            return Failure(CURLE_FAILED_INIT, curl_multi_strerror(performed));
        }
        const auto now = Clock::now();
        // Any change in the fingerprint resets the idle clock.
        if (const auto latest = BytesMoved(handle, transfer.socket); latest != moved) {
            moved = latest;
            lastActivity = now;
        }
        // With one easy handle, running reaches 0 when it finishes, whether it succeeded or
        // failed. If no DONE message is found, result keeps its caller's value.
        if (running == 0) {
            int left = 0;
            while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result; // NOLINT(*-union-access): libcurl's API
                }
            }
            // Completed only means libcurl is done; RunPost still inspects result and the Transfer
            // flags.
            return PostOutcome{PostOutcome::Kind::Completed, 0, {}};
        }
        // The stop is checked after completion, so a transfer that has just finished is reported
        // as finished even if a stop came meanwhile.
        if (stop.IsRequested()) {
            return PostOutcome{PostOutcome::Kind::Interrupted, 0, {}};
        }
        if (now >= deadline) {
            return Failure(CURLE_OPERATION_TIMEDOUT, "The operation timed out: no complete answer "
                                                     "within " +
                                                         std::to_string(overallSeconds) +
                                                         " seconds");
        }
        const auto idle = now - lastActivity;
        if (idle >= inactivityLimit) {
            return Failure(CURLE_OPERATION_TIMEDOUT, "The operation timed out: no data for " +
                                                         std::to_string(timeoutSeconds) +
                                                         " seconds");
        }
        // Waits until the idle limit would pass, plus 1 ms so the next check lands beyond it, but
        // never more than 1 s. For example, a 60 s limit with 59.5 s idle gives 501 ms.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            inactivityLimit - idle + std::chrono::milliseconds(1));
        curl_multi_poll(multi, nullptr, 0,
                        static_cast<int>(std::min<long long>(wait.count(), 1000)), nullptr);
    }
}

// Sets up an HTTP/1.1 POST with a fixed Content-Length taken from the body, fed through ReadBody.
// The connect time-out reuses the request limit, converted to milliseconds.
void Configure(CURL* handle, const CZLKInetSession& session, CURLU* url, MultipartBody& body,
               Transfer& transfer, curl_slist* headers, char* errorBuffer, int timeoutSeconds) {
    session.Apply(handle);
    curl_easy_setopt(handle, CURLOPT_CURLU, url);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body.ContentLength()));
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &ReadBody);
    curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteAnswer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &RememberSocket);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &ForgetSocket);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, &transfer);
    // No redirect is followed. NOSIGNAL keeps libcurl from using signals for its time-outs, which
    // matters with several threads.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // libcurl writes its detailed message here; RunPost prefers it over curl_easy_strerror.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutSeconds) * 1000L);
}

} // namespace

PostOutcome RunPost(const CZLKInetSession& session, const PostTarget& target, MultipartBody& body,
                    const ExchangeOptions& options, StopSignal& stop, ResponseSink& sink) {
    // Declared before the handles: libcurl calls back into these while it closes the
    // connection during their cleanup.
    Transfer transfer;
    // Zero-filled, so an empty first byte means libcurl left no message.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // ApplyTlsPolicy keeps this object's address for the verify callback, so it must live until
    // the handles are cleaned up.
    const TlsPolicy policy{options.ignoreUnknownAuthority, options.ignoreInvalidDate,
                           options.ignoreInvalidName};
    const auto url = BuildUrl(target);
    if (!url) {
        return Failure(CURLE_URL_MALFORMAT, "Invalid device address \"" + target.address + "\"");
    }
    // Only Content-Type is ours; "Expect:" and "Accept:" remove libcurl's defaults, so a large
    // body never waits for a 100-continue and no other header goes out.
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const std::string& header :
         {"Content-Type: multipart/form-data; boundary=" + target.boundary, std::string("Expect:"),
          std::string("Accept:")}) {
        // curl_slist_append returns the new list head, and the old head becomes part of that list.
        // The old head is released before next is owned, so it is freed once. On failure the old
        // list stays in headers and is freed on return.
        curl_slist* next = curl_slist_append(headers.get(), header.c_str());
        if (next == nullptr) {
            return Failure(CURLE_OUT_OF_MEMORY, "Cannot create the HTTP request");
        }
        (void)headers.release(); // now owned by `next`
        headers.reset(next);
    }
    // Declared after easy, so multi is cleaned up first.
    const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    const std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        return Failure(CURLE_OUT_OF_MEMORY, "Cannot create the HTTP request");
    }
    // A zero or negative option falls back to 60 seconds.
    const int timeoutSeconds =
        options.requestTimeoutSeconds > 0 ? options.requestTimeoutSeconds : 60;
    transfer.easy = easy.get();
    transfer.body = &body;
    transfer.sink = &sink;
    // Lets the body check the stop between file blocks, so ReadBody can abort the upload itself.
    body.SetStopSignal(&stop);
    Configure(easy.get(), session, url.get(), body, transfer, headers.get(), errorBuffer,
              timeoutSeconds);
    if (target.secure) {
        ApplyTlsPolicy(easy.get(), policy, options.caFile);
    }
    if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
        return Failure(CURLE_FAILED_INIT, "Cannot start the HTTP request");
    }
    CURLcode result = CURLE_OK;
    // An upload may crawl over a slow link for as long as bytes move; an exchange without a file
    // (a status query, a command, a backup) is small, so a device that drips its answer must not
    // keep it alive for ever.
    const int overallSeconds = body.FileCount() > 0 ? 0 : 2 * timeoutSeconds;
    PostOutcome outcome =
        Drive(multi.get(), easy.get(), transfer, stop, timeoutSeconds, overallSeconds, result);
    // Detaches the easy handle before either handle is cleaned up.
    curl_multi_remove_handle(multi.get(), easy.get());

    if (outcome.kind != PostOutcome::Kind::Completed) {
        return outcome;
    }
    // A stop outranks everything else: either the body saw it, or a callback aborted while a stop
    // was pending.
    if (transfer.bodyStopped || (result == CURLE_ABORTED_BY_CALLBACK && stop.IsRequested())) {
        return PostOutcome{PostOutcome::Kind::Interrupted, 0, {}};
    }
    if (transfer.bodyFileError) {
        return Failure(CURLE_READ_ERROR, body.FileError());
    }
    if (result == CURLE_WRITE_ERROR && transfer.sinkStopped) {
        return outcome; // the sink had what it needed
    }
    // Any other libcurl error is reported with its detailed text, or libcurl's generic text when
    // the buffer is empty.
    if (result != CURLE_OK) {
        return Failure(result, errorBuffer[0] != '\0' ? std::string(errorBuffer)
                                                      : std::string(curl_easy_strerror(result)));
    }
    // Calls OnStatus now if no body byte arrived, and calls OnEnd only when the sink accepted the
    // status.
    if (transfer.HandleStatus()) {
        sink.OnEnd();
    }
    return outcome;
}

} // namespace zlk
