// Server replies and queued mail texts are outside input: the reply framing must stay inside
// the bytes it is given, and the wire forms must never carry a bare CR or LF, a lone "."
// line, or a line break inside a header field.
#include "mail/MailFormat.h"
#include "mail/SmtpReply.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckReplies(std::string_view data) {
    while (std::size_t length = zlk::smtpreply::CompleteLength(data)) {
        Check(length <= data.size());
        Check(data.substr(length - 2, 2) == "\r\n");
        int code = zlk::smtpreply::Code(data.substr(0, length));
        Check(code >= -1 && code <= 999);
        data.remove_prefix(length);
    }
}

void CheckBody(std::string_view body) {
    std::string wire = zlk::mailformat::BodyForWire(body);
    Check(wire.size() >= 2 && wire.substr(wire.size() - 2) == "\r\n");
    for (std::size_t i = 0; i < wire.size(); ++i) {
        if (wire[i] == '\r') {
            Check(i + 1 < wire.size() && wire[i + 1] == '\n');
        }
        if (wire[i] == '\n') {
            Check(i > 0 && wire[i - 1] == '\r');
        }
    }
    Check(wire != ".\r\n" && wire.rfind(".\r\n", 0) != 0);
    Check(wire.find("\r\n.\r\n") == std::string::npos);
}

void CheckHeader(std::string_view text) {
    std::string field = zlk::mailformat::HeaderFieldText(text);
    std::string name = zlk::mailformat::DisplayName(text);
    Check(field.find_first_of("\r\n") == std::string::npos);
    Check(name.find_first_of("\r\n") == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckReplies(input);
    CheckBody(input);
    CheckHeader(input);
    return 0;
}
