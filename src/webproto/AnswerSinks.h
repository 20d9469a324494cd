#pragma once

// The answer readers wired to an exchange: they report what the device said and set the result.

#include "webproto/AnswerReaders.h"
#include "webproto/ExchangeContext.h"

namespace zlk {

// Command actions and the status query: the single result becomes the info text (level 0).
class SingleResultSink : public StatusCheckedSink {
public:
    explicit SingleResultSink(ExchangeContext& context) : StatusCheckedSink(context, false) {}
    bool OnBody(std::string_view chunk) override;
    void OnEnd() override;

private:
    void Decide();
    SingleResultReader reader_;
};

// Restore, language pack and scenario uploads: every message is reported; the end message
// makes the result false, a stream without it is "Not supported".
class MessageStreamSink : public StatusCheckedSink {
public:
    explicit MessageStreamSink(ExchangeContext& context) : StatusCheckedSink(context, true) {}
    bool OnBody(std::string_view chunk) override;
    void OnEnd() override;

private:
    MessageStreamReader reader_;
};

// The company details answer: messages are reported as they arrive.
class LogoAnswerSink : public StatusCheckedSink {
public:
    explicit LogoAnswerSink(ExchangeContext& context) : StatusCheckedSink(context, false) {}
    bool OnBody(std::string_view chunk) override;
    void OnEnd() override;

private:
    bool Take(AnswerKind state);
    LogoAnswerReader reader_;
};

} // namespace zlk
