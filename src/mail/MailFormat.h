#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// The texts a mail transaction puts on the wire, as pure functions. Queued mails keep the
// producers' texts (bare line feeds, any characters in names and subjects); these functions
// turn them into what RFC 5321 and RFC 5322 allow.
namespace zlk::mailformat {

// Standard Base64 (RFC 4648 alphabet, "=" padding), as AUTH LOGIN sends user and password.
std::string Base64Encode(std::string_view bytes);

// "Sat, 12 Dec 2026 09:05:03 +0100": English names whatever the locale, two-digit time,
// numeric zone from `local.tm_gmtoff`.
std::string FormatDate(const std::tm& local);

// A header field value with every run of CR and LF replaced by one blank, so a device name
// or a subject can never end the field or add a field of its own.
std::string HeaderFieldText(std::string_view text);

// Whether the text holds a byte above 127 (UTF-8 beyond ASCII, for the texts of this system).
bool HasEightBit(std::string_view text);

// RFC 2047 encoded words ("=?UTF-8?B?...?=") for a header text, folded with CR LF and a blank
// between words; each word holds whole UTF-8 characters, and no line exceeds 78 characters when
// the first one follows `used` characters of its field.
std::string EncodedWords(std::string_view text, std::size_t used);

// The display name of "From:": folded like any field value, and written as a quoted string
// when it holds characters that would otherwise split or end the address (",", "<", ...), or
// as encoded words on one line when it holds 8-bit bytes (HeaderBlock folds them).
std::string DisplayName(std::string_view name);

// True when an address can go into a command line and a header: no CR, LF or NUL.
bool IsSafeAddress(std::string_view address);

struct HeaderFields {
    std::string date;        // already formatted (FormatDate)
    std::string displayName; // as queued
    std::string sender;      // address
    std::vector<std::string> recipients;
    std::string subject;       // as queued
    bool eightBitBody = false; // HasEightBit(body): the body goes as UTF-8, quoted-printable
};

// The header block up to and including the empty line that ends it. A subject with 8-bit bytes
// goes as encoded words. Pure ASCII mails are exactly what they always were (US-ASCII, 7bit).
std::string HeaderBlock(const HeaderFields& fields);

// The body as sent after the header: every line ends in CR LF (bare LF and bare CR become
// CR LF), a line beginning with "." gets a second ".", and the text ends in CR LF. The end
// of data ("\r\n.\r\n") is not included. A body with 8-bit bytes is quoted-printable first
// (lines of at most 76 characters, soft breaks), as HeaderBlock declares for it.
std::string BodyForWire(std::string_view body);

} // namespace zlk::mailformat
