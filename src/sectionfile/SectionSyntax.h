#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zlk {

// The six tokens that fix the syntax of a section file. Tokens are raw bytes and may end with a
// line feed: the start token "{\n" then matches only a brace that ends its line.
struct SectionSyntax {
    std::string sectionKeyword; // precedes the name on a header line; may be empty
    std::string startToken;     // opens a section; at least 2 bytes
    std::string stopToken;      // closes a section; at least 2 bytes
    std::string assignToken;    // separates key and value
    std::string commentToken;   // marks a comment line when it is a line's first bytes
    std::string entryIndent;    // written in front of every entry line this store adds
};

// The longest line the format can hold, line feed included (a carriage return read before it
// does not count). A file with a longer line cannot be read at all, so the store never writes one.
inline constexpr std::size_t kMaxLineLength = 1023;

// True for the six white-space bytes of the format: space, tab, LF, VT, FF, CR.
constexpr bool IsWhiteSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whether `value` can be stored under `key` in a line this store writes (indent, key, assign
// token, value, line feed): the line is at most kMaxLineLength bytes, neither part holds a line
// feed, a NUL or a 0x1A byte (each would end the line or the text on reading), and the line reads
// back as an entry with exactly this key and this value less its trailing white space (which the
// format never keeps). Callers check fields with it where the user enters them.
bool CanStoreEntry(const SectionSyntax& syntax, std::string_view key, std::string_view value);

// The longest value, in bytes, that fits the line limit under `key` in a line this store writes;
// 0 when even the key alone does not fit. A value of this length may still be refused by
// CanStoreEntry for the bytes it holds.
std::size_t MaxValueLength(const SectionSyntax& syntax, std::string_view key);

} // namespace zlk
