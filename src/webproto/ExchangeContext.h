#pragma once

// What every step of one exchange shares: who it is for, how it reports, and its result.

#include "webproto/DeviceExchange.h"
#include "webproto/PostExchange.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace zlk {

class ExchangeContext {
public:
    ExchangeContext(const char* operation, const DeviceTarget& target, DeviceAction action,
                    const ExchangeHooks& hooks)
        : operation_(operation), target_(target), action_(action), hooks_(hooks) {}

    [[nodiscard]] const char* Operation() const { return operation_; }
    [[nodiscard]] const DeviceTarget& Target() const { return target_; }
    [[nodiscard]] int Devid() const { return target_.devid; }
    [[nodiscard]] DeviceAction Action() const { return action_; }
    ExchangeResult& Result() { return result_; }

    // A line for the log pane, "<device> (<caption>): <text>".
    void Report(const std::string& text, int level) const {
        ReportActionMessage(hooks_, target_.name, action_, text, level);
    }
    // The answer was not in the expected protocol.
    void NotSupported() {
        result_.info = "Not supported";
        Report(result_.info, 1);
        result_.result = true;
        result_.outcome = ExchangeOutcome::NotSupported;
    }
    // Progress of an upload or download, at most four times a second unless `final`.
    void Progress(const std::string& file, std::uint64_t done, std::uint64_t total, bool final);

private:
    const char* operation_;
    const DeviceTarget& target_;
    DeviceAction action_;
    const ExchangeHooks& hooks_;
    ExchangeResult result_;
    std::chrono::steady_clock::time_point lastProgress_{};
};

// Judges the status code of an answer (logs it; reports and fails anything but 2xx) and leaves
// the body to the derived reader.
class StatusCheckedSink : public ResponseSink {
public:
    // `tolerateAfterUpload`: a non-2xx status after a completed upload, or a 500, ends the
    // action quietly (the device restarts while it applies a restore, language or scenario).
    // "Completed upload" is this exchange's own `fileSent`, on purpose: it starts false in every
    // exchange, so a file sent by an earlier exchange of the device never excuses a later
    // failure.
    StatusCheckedSink(ExchangeContext& context, bool tolerateAfterUpload)
        : context_(context), tolerateAfterUpload_(tolerateAfterUpload) {}
    bool OnStatus(long code, std::int64_t contentLength) override;

protected:
    ExchangeContext& context_;
    std::int64_t contentLength_ = -1;

private:
    bool tolerateAfterUpload_;
};

} // namespace zlk
