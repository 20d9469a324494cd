#pragma once

#include "sectionfile/SectionSyntax.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zlk {

// A run of bytes inside one line, as an offset from the line's first byte. Offsets rather than
// pointers, so that a line that moves into its own buffer keeps its spans valid.
struct Span {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;

    [[nodiscard]] std::string_view In(std::string_view line) const {
        return line.substr(offset, length);
    }
};

// The first occurrence of one token in a line. Every line holds exactly one line feed, its last
// byte, so a token that ends with the only line feed it holds can match only at the line's end,
// and one with a line feed elsewhere never matches: both are decided without a search.
class TokenFinder {
public:
    explicit TokenFinder(std::string_view token);

    // Position of the first occurrence, or std::string_view::npos. An empty token occurs at 0.
    [[nodiscard]] std::size_t Find(std::string_view line) const;
    [[nodiscard]] std::size_t Length() const { return token_.size(); }

private:
    enum class Kind : std::uint8_t { kEmpty, kByte, kAtLineEnd, kNever, kSearch };
    std::string_view token_;
    Kind kind_;
};

// The line tests and the extraction rules of the format for one syntax. Holds views of the
// syntax's tokens: the SectionSyntax must outlive it. Immutable, so any thread may use it.
class SectionGrammar {
public:
    explicit SectionGrammar(const SectionSyntax& syntax);

    // The comment token stands at the line's first byte.
    [[nodiscard]] bool IsComment(std::string_view line) const;
    // The start token occurs, and no assign token occurs before it.
    [[nodiscard]] bool IsStart(std::string_view line) const;
    // The stop token occurs, and no assign token occurs before it.
    [[nodiscard]] bool IsStop(std::string_view line) const;
    [[nodiscard]] bool HasAssign(std::string_view line) const;

    // The name of a start line: it ends at the last non-white byte in front of the start token
    // (taken to stand at the line's end) and begins one byte after the keyword's first
    // occurrence, or at the line's first byte when the keyword is empty or absent.
    [[nodiscard]] Span TakeName(std::string_view line) const;

    struct KeyValue {
        Span key;
        Span value;
    };
    // Splits an entry line at the first assign token: the key loses white space on both sides,
    // the value only at its end. An empty value lies just after the assign token.
    [[nodiscard]] KeyValue TakeKeyValue(std::string_view line) const;

    // Whether a line this store would write reads back as intended: one line feed, its last
    // byte; no NUL or 0x1A; at most kMaxLineLength bytes; and, in a section's body, an entry
    // with this key and value (less trailing white space), a start line with this name outside
    // one, or a stop line inside one.
    [[nodiscard]] bool ReadsAsEntry(std::string_view line, std::string_view key,
                                    std::string_view value) const;
    [[nodiscard]] bool ReadsAsStart(std::string_view line, std::string_view name) const;
    [[nodiscard]] bool ReadsAsStop(std::string_view line) const;

    [[nodiscard]] const SectionSyntax& Syntax() const { return syntax_; }

private:
    const SectionSyntax& syntax_;
    TokenFinder start_;
    TokenFinder stop_;
    TokenFinder assign_;
    TokenFinder keyword_;
};

// The value without its trailing white space: what reading gives back for it.
std::string_view TrimEnd(std::string_view text);

} // namespace zlk
