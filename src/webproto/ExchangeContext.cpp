/*
 * Throttles an exchange's progress callbacks and judges the HTTP status of a device's answer,
 * writing the verdict into the shared ExchangeResult.
 */
#include "webproto/ExchangeContext.h"

#include "log/LogManager.h"

#include <cstdio>

namespace zlk {

void ExchangeContext::Progress(const std::string& file, std::uint64_t done, std::uint64_t total,
                               bool final) {
    if (!hooks_.progress) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // lastProgress_ starts at the clock's epoch, so the first call always passes; a final call
    // always passes too and restarts the 250 ms window.
    if (!final && now - lastProgress_ < std::chrono::milliseconds(250)) {
        return;
    }
    lastProgress_ = now;
    hooks_.progress(file, done, total);
}

bool StatusCheckedSink::OnStatus(long code, std::int64_t contentLength) {
    Log("%s. QueryInfoStatusCode: devid:%d. code:%ld.", context_.Operation(), context_.Devid(),
        code);
    // Kept for the derived reader even when the status fails.
    contentLength_ = contentLength;
    ExchangeResult& result = context_.Result();
    result.statusCode = code;
    if (code >= 200 && code <= 299) {
        return true;
    }
    result.result = false;
    // Example: after a restore whose file went out, a 502 reports the action's progress text at
    // Info level and sets Unconfirmed. A 500 before the file went out sets Failed. The info text
    // is left as it was in both cases.
    if (tolerateAfterUpload_ && (result.fileSent || code == 500)) {
        context_.Report(std::string(ActionProgressText(context_.Action())), 0);
        // A 500 before the whole file went out is a failure.
        result.outcome = result.fileSent ? ExchangeOutcome::Unconfirmed : ExchangeOutcome::Failed;
        return false;
    }
    // Any other non-2xx status, for example 404, becomes the info text "Server returned response
    // with 404 status code." at Error level.
    char text[96];
    std::snprintf(text, sizeof text, "Server returned response with %ld status code.", code);
    result.info = text;
    context_.Report(result.info, 2);
    return false;
}

} // namespace zlk
