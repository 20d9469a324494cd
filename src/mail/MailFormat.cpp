#include "mail/MailFormat.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace zlk::mailformat {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<const char*, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

// RFC 5322 "specials": a display name holding one of them must be a quoted string.
bool NeedsQuoting(std::string_view text) {
    return text.find_first_of("()<>[]:;@\\,.\"") != std::string_view::npos;
}

} // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned value = (static_cast<unsigned char>(bytes[i]) << 16U) |
                         (static_cast<unsigned char>(bytes[i + 1]) << 8U) |
                         static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64Alphabet[(value >> 18U) & 63U];
        out += kBase64Alphabet[(value >> 12U) & 63U];
        out += kBase64Alphabet[(value >> 6U) & 63U];
        out += kBase64Alphabet[value & 63U];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16U;
        if (rest == 2) {
            value |= static_cast<unsigned char>(bytes[i + 1]) << 8U;
        }
        out += kBase64Alphabet[(value >> 18U) & 63U];
        out += kBase64Alphabet[(value >> 12U) & 63U];
        out += rest == 2 ? kBase64Alphabet[(value >> 6U) & 63U] : '=';
        out += '=';
    }
    return out;
}

std::string FormatDate(const std::tm& local) {
    long offsetMinutes = local.tm_gmtoff / 60;
    char sign = offsetMinutes < 0 ? '-' : '+';
    offsetMinutes = std::labs(offsetMinutes);
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  kWeekdays.at(static_cast<std::size_t>(local.tm_wday) % 7), local.tm_mday,
                  kMonths.at(static_cast<std::size_t>(local.tm_mon) % 12), local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec, sign, offsetMinutes / 60,
                  offsetMinutes % 60);
    return text.data();
}

std::string HeaderFieldText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!IsLineBreak(text[i])) {
            out += text[i];
            continue;
        }
        while (i + 1 < text.size() && IsLineBreak(text[i + 1])) {
            ++i;
        }
        out += ' ';
    }
    return out;
}

std::string DisplayName(std::string_view name) {
    std::string folded = HeaderFieldText(name);
    if (!NeedsQuoting(folded)) {
        return folded;
    }
    std::string quoted = "\"";
    for (char c : folded) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

bool IsSafeAddress(std::string_view address) {
    return address.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string HeaderBlock(const HeaderFields& fields) {
    std::string block = "Date: " + fields.date + "\r\n";
    block += "From: " + DisplayName(fields.displayName) + " <" + fields.sender + ">\r\n";
    block += "To: ";
    for (std::size_t i = 0; i < fields.recipients.size(); ++i) {
        block += (i == 0 ? "" : ",") + fields.recipients[i];
    }
    block += "\r\n";
    block += "Subject: " + HeaderFieldText(fields.subject) + "\r\n";
    block += "Content-type: text/plain; charset=US-ASCII\r\n";
    block += "Content-Transfer-Encoding: 7bit\r\n";
    block += "\r\n";
    return block;
}

std::string BodyForWire(std::string_view body) {
    std::string out;
    out.reserve(body.size() + body.size() / 16 + 4);
    bool lineStart = true;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (IsLineBreak(c)) {
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
                ++i;
            }
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.') {
            out += '.';
        }
        out += c;
        lineStart = false;
    }
    out += "\r\n";
    return out;
}

} // namespace zlk::mailformat
