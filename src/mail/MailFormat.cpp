/*
 * Turns the texts of a queued mail into what an SMTP transaction sends: Base64 for AUTH LOGIN and
 * encoded words, the date, flattened header field values, the display name, and the header block
 * and body. HeaderBlock and BodyForWire both decide by HasEightBit of the body. An 8-bit body is
 * declared quoted-printable in the header and is converted to quoted-printable lines before its
 * line ends become CR LF and its lines are dot-stuffed. Header texts with 8-bit bytes become UTF-8
 * Base64 encoded words, split at whole characters and folded so lines stay within 78 characters.
 */
#include "mail/MailFormat.h"

#include <algorithm>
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

// Header lines are kept within 78 characters (RFC 5322); an encoded word within 75 (RFC 2047).
constexpr std::size_t kHeaderLineLength = 78;
constexpr std::size_t kEncodedWordLength = 75;
constexpr std::string_view kWordStart = "=?UTF-8?B?";
constexpr std::string_view kWordEnd = "?=";
// Quoted-printable lines hold at most 76 characters, the "=" of a soft break included.
constexpr std::size_t kQuotedLineLength = 76;

// The bytes of the UTF-8 character that starts with `lead` (1 for a stray byte).
std::size_t CharacterLength(unsigned char lead) {
    // Examples: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives 4. Continuation bytes 0x80
    // to 0xBF and bytes from 0xF8 up give 1, so a broken sequence still advances one byte at a
    // time.
    if (lead >= 0xF0 && lead < 0xF8) {
        return 4;
    }
    if (lead >= 0xE0) {
        return lead < 0xF0 ? 3 : 1;
    }
    return lead >= 0xC0 ? 2 : 1;
}

// The most text bytes whose encoded word fits in `room` characters.
std::size_t WordCapacity(std::size_t room) {
    // The text around the Base64 is 12 characters, and each 4 Base64 characters carry 3 bytes. A
    // room of 75 gives (75 - 12) / 4 * 3 = 45 bytes, a room of 69 gives 42, and a room of 12 or
    // less gives 0.
    const std::size_t overhead = kWordStart.size() + kWordEnd.size();
    return room > overhead ? (room - overhead) / 4 * 3 : 0;
}

std::string LastLineOf(const std::string& text) {
    const std::size_t fold = text.rfind("\r\n");
    return fold == std::string::npos ? text : text.substr(fold + 2);
}

// One line of body text (no line breaks in it) as quoted-printable, with soft breaks.
void AppendQuotedLine(std::string_view line, std::string& out) {
    static constexpr std::string_view kHex = "0123456789ABCDEF";
    std::size_t column = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const bool blank = c == ' ' || c == '\t';
        // Printable ASCII other than "=" goes as is. A blank goes as is too unless it ends the
        // line; there it is encoded (a trailing space becomes =20) so it survives transport.
        const bool literal = (c >= 33 && c <= 126 && c != '=') || (blank && i + 1 < line.size());
        const std::size_t width = literal ? 1 : 3;
        // The test uses 75 so the "=" of a soft break still fits in 76. The whole width is
        // checked, so an escape such as =C3 is never split across two lines.
        if (column + width > kQuotedLineLength - 1) {
            out += "=\r\n";
            column = 0;
        }
        if (literal) {
            out += static_cast<char>(c);
        } else {
            out += '=';
            out += kHex[c >> 4U];
            out += kHex[c & 15U];
        }
        column += width;
    }
}

// The body as quoted-printable lines ended by CR LF, the last one without its line end, as the
// plain body is given to BodyForWire.
std::string QuotedPrintable(std::string_view body) {
    std::string out;
    std::size_t start = 0;
    // The loop runs one past the end so the last line, even an empty one, is flushed when i equals
    // the size.
    for (std::size_t i = 0; i <= body.size(); ++i) {
        if (i < body.size() && !IsLineBreak(body[i])) {
            continue;
        }
        AppendQuotedLine(body.substr(start, i - start), out);
        if (i == body.size()) {
            break;
        }
        // CR LF counts as one break, while a bare CR or a bare LF each ends a line on its own, so
        // "a\r\rb" yields an empty middle line.
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
            ++i;
        }
        out += "\r\n";
        start = i + 1;
    }
    return out;
}

// RFC 5322 "specials": a display name holding one of them must be a quoted string.
bool NeedsQuoting(std::string_view text) {
    return text.find_first_of("()<>[]:;@\\,.\"") != std::string_view::npos;
}

// Line ends to CR LF and dot-stuffing, for a body that is ASCII (or already quoted-printable).
std::string AsciiBodyForWire(std::string_view body) {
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
        // Dot-stuffing turns a line ".x" into "..x", so the body never holds a lone dot line that
        // would end the data early.
        if (lineStart && c == '.') {
            out += '.';
        }
        out += c;
        lineStart = false;
    }
    // Every result ends in CR LF, and an empty body gives just CR LF. A body that already ended in
    // a line break therefore ends in an empty line.
    out += "\r\n";
    return out;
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
    // One leftover byte gives two characters and "==" ("M" gives TQ==). Two leftover bytes give
    // three characters and "=" ("Ma" gives TWE=).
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
    // tm_gmtoff counts seconds east of UTC. 3600 gives +0100, and -16200 gives 270 minutes,
    // written -0430. Zero takes the plus sign.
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
        // A run of any mix of CR and LF collapses to one blank, so "a\r\n\nb" gives "a b". A break
        // at either end becomes a leading or trailing blank.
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

bool HasEightBit(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0x80U) != 0; });
}

std::string EncodedWords(std::string_view text, std::size_t used) {
    std::string out;
    // The first word shares its line with the field name, so its room is what remains of 78 after
    // `used`, capped at 75. Later words start a new line after the folding blank and get the full
    // 75.
    std::size_t capacity = WordCapacity(std::min(kEncodedWordLength, kHeaderLineLength - used));
    while (!text.empty()) {
        // Whole characters only: a word must decode to valid UTF-8 on its own.
        std::size_t take = 0;
        while (take < text.size()) {
            const std::size_t next = CharacterLength(static_cast<unsigned char>(text[take]));
            // A character that would overflow the word ends it unless it is the first one. Every
            // word therefore takes at least one character, and the loop advances even when
            // capacity is 0.
            if (take + next > capacity && take > 0) {
                break;
            }
            take = std::min(take + next, text.size());
        }
        if (!out.empty()) {
            out += "\r\n ";
        }
        out += kWordStart;
        out += Base64Encode(text.substr(0, take));
        out += kWordEnd;
        text.remove_prefix(take);
        capacity = WordCapacity(kEncodedWordLength);
    }
    return out;
}

std::string DisplayName(std::string_view name) {
    std::string folded = HeaderFieldText(name);
    if (HasEightBit(folded)) {
        // The words on one line: a field value never carries a line break of its own.
        std::string words = EncodedWords(folded, 0);
        for (std::size_t fold = 0; (fold = words.find("\r\n", fold)) != std::string::npos;) {
            words.erase(fold, 2);
        }
        return words;
    }
    if (!NeedsQuoting(folded)) {
        return folded;
    }
    std::string quoted = "\"";
    for (char c : folded) {
        // Inside the quoted string only a quote or a backslash gets a backslash before it: Lab "A"
        // becomes "Lab \"A\"".
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

bool IsSafeAddress(std::string_view address) {
    // The explicit length of 3 keeps the NUL in the set; without it, the literal would end at that
    // NUL.
    return address.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string HeaderBlock(const HeaderFields& fields) {
    std::string block = "Date: " + fields.date + "\r\n";
    const std::string name = HeaderFieldText(fields.displayName);
    std::string from = "From: " + (HasEightBit(name) ? EncodedWords(name, 6) : DisplayName(name));
    const std::string address = "<" + fields.sender + ">";
    // An encoded name fills its lines; the address then goes on a line of its own.
    const bool foldBeforeAddress = HasEightBit(fields.displayName) &&
                                   LastLineOf(from).size() + 1 + address.size() > kHeaderLineLength;
    block += from + (foldBeforeAddress ? "\r\n " : " ") + address + "\r\n";
    block += "To: ";
    for (std::size_t i = 0; i < fields.recipients.size(); ++i) {
        block += (i == 0 ? "" : ",") + fields.recipients[i];
    }
    block += "\r\n";
    const std::string subject = HeaderFieldText(fields.subject);
    block += "Subject: " +
             (HasEightBit(subject) ? EncodedWords(subject, std::string_view("Subject: ").size())
                                   : subject) +
             "\r\n";
    // This must agree with what BodyForWire does with the same body, or the declared transfer
    // encoding would not describe the text that is sent.
    if (fields.eightBitBody) {
        block += "MIME-Version: 1.0\r\n";
        block += "Content-type: text/plain; charset=UTF-8\r\n";
        block += "Content-Transfer-Encoding: quoted-printable\r\n";
    } else {
        block += "Content-type: text/plain; charset=US-ASCII\r\n";
        block += "Content-Transfer-Encoding: 7bit\r\n";
    }
    block += "\r\n";
    return block;
}

std::string BodyForWire(std::string_view body) {
    // Quoted-printable output is pure ASCII, but a line may still start with a dot and lines still
    // need CR LF ends. It therefore goes through the same wire step as an ASCII body.
    return HasEightBit(body) ? AsciiBodyForWire(QuotedPrintable(body)) : AsciiBodyForWire(body);
}

} // namespace zlk::mailformat
