/*
 * Each sink feeds answer chunks to its reader and turns the reader's decision into the exchange's
 * result and reports, through the context. OnBody returns true only while the reader still needs
 * bytes.
 */
#include "webproto/AnswerSinks.h"

namespace zlk {

bool SingleResultSink::OnBody(std::string_view chunk) {
    if (reader_.Feed(chunk) == AnswerKind::Pending) {
        return true;
    }
    Decide();
    return false;
}

void SingleResultSink::OnEnd() {
    reader_.Finish();
    Decide();
}

void SingleResultSink::Decide() {
    if (reader_.State() != AnswerKind::Result) {
        context_.NotSupported();
        return;
    }
    ExchangeResult& result = context_.Result();
    result.info = reader_.Result();
    context_.Report(result.info, 0);
    result.result = true;
    result.outcome = ExchangeOutcome::Done;
}

bool MessageStreamSink::OnBody(std::string_view chunk) {
    if (reader_.Feed(chunk)) {
        return true;
    }
    // Feed fails only past the size bound; Finish then clears the messages, so such an answer
    // reports nothing and is NotSupported.
    OnEnd(); // an answer too long to be one: Not supported
    return false;
}

void MessageStreamSink::OnEnd() {
    const AnswerKind kind = reader_.Finish();
    ExchangeResult& result = context_.Result();
    // Every kept message is reported in order, and info ends up holding the last one.
    for (const std::string& message : reader_.Messages()) {
        context_.Report(message, 0);
        result.info = message;
    }
    if (kind == AnswerKind::StreamEnded) {
        result.result = false;
        result.outcome = ExchangeOutcome::EndedByDevice;
        return;
    }
    context_.NotSupported();
}

// Messages completed so far are reported before the state is judged, so those before an end
// message or a failure still appear. Pending continues; this reader never yields Result.
bool LogoAnswerSink::Take(AnswerKind state) {
    ExchangeResult& result = context_.Result();
    for (const std::string& message : reader_.TakeMessages()) {
        context_.Report(message, 0);
        result.info = message;
    }
    switch (state) {
    case AnswerKind::StreamEnded:
        result.result = false;
        result.outcome = ExchangeOutcome::EndedByDevice;
        return false;
    case AnswerKind::NotSupported:
        context_.NotSupported();
        return false;
    default:
        return true;
    }
}

bool LogoAnswerSink::OnBody(std::string_view chunk) {
    return Take(reader_.Feed(chunk));
}

void LogoAnswerSink::OnEnd() {
    Take(reader_.Finish());
}

} // namespace zlk
