#include "webproto/PostExchange.h"

#include "webproto/CZLKInetSession.h"
#include "webproto/TlsPolicy.h"

#include <algorithm>
#include <chrono>
#include <curl/curl.h>
#include <memory>

namespace zlk {
namespace {

using Clock = std::chrono::steady_clock;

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
    bool statusHandled = false;
    bool statusAccepted = false;
    bool sinkStopped = false;
    bool bodyStopped = false;
    bool bodyFileError = false;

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
    const std::size_t got = transfer->body->Read(buffer, size * count, status);
    switch (status) {
    case MultipartBody::ReadStatus::Stopped:
        transfer->bodyStopped = true;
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
    if (transfer->sinkStopped || !transfer->HandleStatus()) {
        return 0; // ends the transfer; not an error of ours
    }
    if (!transfer->sink->OnBody(std::string_view(data, length))) {
        transfer->sinkStopped = true;
        return 0;
    }
    return length;
}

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
    if (host.find(':') != std::string::npos && host.front() != '[') {
        host = "[" + host + "]";
    }
    const std::string port = std::to_string(target.port);
    const std::string path = "/" + target.object;
    if (!url || curl_url_set(url.get(), CURLUPART_SCHEME, target.secure ? "https" : "http", 0) ||
        curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) ||
        curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) ||
        curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0)) {
        return nullptr;
    }
    return url;
}

std::uint64_t BytesMoved(CURL* easy) {
    curl_off_t up = 0;
    curl_off_t down = 0;
    long headers = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headers);
    return static_cast<std::uint64_t>(up) + static_cast<std::uint64_t>(down) +
           static_cast<std::uint64_t>(headers);
}

// Leaves the stop signal's waker only once the multi handle it wakes is no longer used.
class WakerScope {
public:
    WakerScope(StopSignal& stop, CURLM* multi) : stop_(stop) {
        stop_.SetWaker([multi] { curl_multi_wakeup(multi); });
    }
    ~WakerScope() { stop_.SetWaker({}); }
    WakerScope(const WakerScope&) = delete;
    WakerScope& operator=(const WakerScope&) = delete;

private:
    StopSignal& stop_;
};

} // namespace

PostOutcome RunPost(const CZLKInetSession& session, const PostTarget& target, MultipartBody& body,
                    const ExchangeOptions& options, StopSignal& stop, ResponseSink& sink) {
    const auto url = BuildUrl(target);
    if (!url) {
        return Failure(CURLE_URL_MALFORMAT, "Invalid device address \"" + target.address + "\"");
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        return Failure(CURLE_OUT_OF_MEMORY, "Cannot create the HTTP request");
    }
    const int timeoutSeconds =
        options.requestTimeoutSeconds > 0 ? options.requestTimeoutSeconds : 60;
    const auto inactivityLimit = std::chrono::seconds(timeoutSeconds);

    // Only Content-Type is ours; "Expect:" and "Accept:" remove libcurl's defaults, so a large
    // body never waits for a 100-continue and no other header goes out.
    curl_slist* list = nullptr;
    const std::string contentType =
        "Content-Type: multipart/form-data; boundary=" + target.boundary;
    for (const char* header : {contentType.c_str(), "Expect:", "Accept:"}) {
        curl_slist* next = curl_slist_append(list, header);
        if (next == nullptr) {
            curl_slist_free_all(list);
            return Failure(CURLE_OUT_OF_MEMORY, "Cannot create the HTTP request");
        }
        list = next;
    }
    const std::unique_ptr<curl_slist, SlistDeleter> headers(list);

    Transfer transfer;
    transfer.easy = easy.get();
    transfer.body = &body;
    transfer.sink = &sink;
    body.SetStopSignal(&stop);

    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    session.Apply(handle);
    curl_easy_setopt(handle, CURLOPT_CURLU, url.get());
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body.ContentLength()));
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &ReadBody);
    curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteAnswer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutSeconds) * 1000L);
    TlsPolicy policy{options.ignoreInvalidCN, options.ignoreInvalidDate, options.ignoreInvalidName};
    if (target.secure) {
        ApplyTlsPolicy(handle, policy, options.caFile);
    }
    if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) {
        return Failure(CURLE_FAILED_INIT, "Cannot start the HTTP request");
    }

    PostOutcome outcome;
    CURLcode result = CURLE_OK;
    {
        const WakerScope waker(stop, multi.get());
        auto lastActivity = Clock::now();
        std::uint64_t moved = 0;
        for (;;) {
            int running = 0;
            const CURLMcode performed = curl_multi_perform(multi.get(), &running);
            if (performed != CURLM_OK) {
                outcome = Failure(CURLE_FAILED_INIT, curl_multi_strerror(performed));
                break;
            }
            const auto now = Clock::now();
            if (const std::uint64_t total = BytesMoved(handle); total != moved) {
                moved = total;
                lastActivity = now;
            }
            if (running == 0) {
                int left = 0;
                while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
                    if (message->msg == CURLMSG_DONE) {
                        result = message->data.result;
                    }
                }
                outcome.kind = PostOutcome::Kind::Completed;
                break;
            }
            if (stop.IsRequested()) {
                outcome.kind = PostOutcome::Kind::Interrupted;
                break;
            }
            const auto idle = now - lastActivity;
            if (idle >= inactivityLimit) {
                outcome = Failure(CURLE_OPERATION_TIMEDOUT,
                                  "The operation timed out: no data for " +
                                      std::to_string(timeoutSeconds) + " seconds");
                break;
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                inactivityLimit - idle + std::chrono::milliseconds(1));
            curl_multi_poll(multi.get(), nullptr, 0,
                            static_cast<int>(std::min<long long>(wait.count(), 1000)), nullptr);
        }
    }
    curl_multi_remove_handle(multi.get(), handle);

    if (outcome.kind != PostOutcome::Kind::Completed) {
        return outcome;
    }
    if (transfer.bodyStopped || (result == CURLE_ABORTED_BY_CALLBACK && stop.IsRequested())) {
        return PostOutcome{PostOutcome::Kind::Interrupted, 0, {}};
    }
    if (transfer.bodyFileError) {
        return Failure(CURLE_READ_ERROR, body.FileError());
    }
    if (result == CURLE_WRITE_ERROR && transfer.sinkStopped) {
        return outcome; // the sink had what it needed
    }
    if (result != CURLE_OK) {
        return Failure(result, errorBuffer[0] != '\0' ? std::string(errorBuffer)
                                                      : std::string(curl_easy_strerror(result)));
    }
    if (transfer.HandleStatus()) {
        sink.OnEnd();
    }
    return outcome;
}

} // namespace zlk
