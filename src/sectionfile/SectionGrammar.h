#pragma once

#include "sectionfile/SectionSyntax.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// The line tests run once or twice per line of a file; keeping them inline keeps parsing fast.
#define ZLK_SECTIONFILE_INLINE [[gnu::always_inline]] inline

namespace zlk {

// A run of bytes inside one line, as an offset from the line's first byte. Offsets rather than
// pointers, so that a line that moves into its own buffer keeps its spans valid. Lines are at
// most kMaxLineLength bytes, so 16 bits hold any offset.
struct Span {
    std::uint16_t offset = 0;
    std::uint16_t length = 0;

    [[nodiscard]] std::string_view In(std::string_view line) const {
        return line.substr(offset, length);
    }
};

// The first occurrence of one token in a line. Every line holds exactly one line feed, its last
// byte, so a token that ends with the only line feed it holds can match only at the line's end,
// and one with a line feed elsewhere never matches: both are decided without a search.
class TokenFinder {
public:
    static constexpr std::size_t npos = std::string_view::npos;

    explicit TokenFinder(std::string_view token);

    // Position of the first occurrence, or npos. An empty token occurs at 0.
    [[nodiscard]] ZLK_SECTIONFILE_INLINE std::size_t Find(std::string_view line) const {
        switch (kind_) {
        case Kind::kEmpty:
            return 0;
        case Kind::kByte: {
            const void* found = std::memchr(line.data(), token_[0], line.size());
            return found == nullptr ? npos : static_cast<const char*>(found) - line.data();
        }
        case Kind::kAtLineEnd:
            return EndsWith(line, token_) ? line.size() - token_.size() : npos;
        case Kind::kNever:
            return npos;
        case Kind::kSearch:
            break;
        }
        return line.find(token_);
    }
    [[nodiscard]] std::size_t Length() const { return token_.size(); }

    // Byte loops: the tokens are a few bytes long, too short to pay for a call to memcmp.
    ZLK_SECTIONFILE_INLINE static bool StartsWith(std::string_view line, std::string_view token) {
        if (line.size() < token.size()) {
            return false;
        }
        for (std::size_t i = 0; i < token.size(); ++i) {
            if (line[i] != token[i]) {
                return false;
            }
        }
        return true;
    }
    ZLK_SECTIONFILE_INLINE static bool EndsWith(std::string_view line, std::string_view token) {
        return line.size() >= token.size() &&
               StartsWith(line.substr(line.size() - token.size()), token);
    }

private:
    enum class Kind : std::uint8_t { kEmpty, kByte, kAtLineEnd, kNever, kSearch };
    std::string_view token_;
    Kind kind_;
};

// The line tests and the extraction rules of the format for one syntax. Holds views of the
// syntax's tokens: the SectionSyntax must outlive it. Immutable, so any thread may use it.
// Where a test needs the first assign token, it may be given (`assign`, npos when absent) to
// spare the search.
class SectionGrammar {
public:
    static constexpr std::size_t npos = std::string_view::npos;

    explicit SectionGrammar(const SectionSyntax& syntax);

    [[nodiscard]] ZLK_SECTIONFILE_INLINE std::size_t FindAssign(std::string_view line) const {
        return assign_.Find(line);
    }

    // The comment token stands at the line's first byte.
    [[nodiscard]] ZLK_SECTIONFILE_INLINE bool IsComment(std::string_view line) const {
        return TokenFinder::StartsWith(line, comment_);
    }
    // The start token occurs, and no assign token occurs before it.
    [[nodiscard]] ZLK_SECTIONFILE_INLINE bool IsStart(std::string_view line,
                                                      std::size_t assign) const {
        const std::size_t start = start_.Find(line);
        return start != npos && (assign == npos || assign >= start);
    }
    // The stop token occurs, and no assign token occurs before it.
    [[nodiscard]] ZLK_SECTIONFILE_INLINE bool IsStop(std::string_view line,
                                                     std::size_t assign) const {
        const std::size_t stop = stop_.Find(line);
        return stop != npos && (assign == npos || assign >= stop);
    }
    [[nodiscard]] bool IsStart(std::string_view line) const {
        return IsStart(line, FindAssign(line));
    }
    [[nodiscard]] bool IsStop(std::string_view line) const {
        return IsStop(line, FindAssign(line));
    }

    // The name of a start line: it ends at the last non-white byte in front of the start token
    // (taken to stand at the line's end) and begins one byte after the keyword's first
    // occurrence, or at the line's first byte when the keyword is empty or absent.
    [[nodiscard]] Span TakeName(std::string_view line) const;

    struct KeyValue {
        Span key;
        Span value;
    };
    // Splits an entry line at its first assign token (at `assign`): the key loses white space
    // on both sides, the value only at its end. An empty value lies just after the token.
    [[nodiscard]] ZLK_SECTIONFILE_INLINE KeyValue TakeKeyValue(std::string_view line,
                                                               std::size_t assign) const {
        KeyValue result;
        std::size_t keyBegin = 0;
        while (keyBegin < assign && IsWhiteSpace(line[keyBegin])) {
            ++keyBegin;
        }
        if (assign > 0) {
            std::size_t e = assign - 1;
            while (e > 0 && IsWhiteSpace(line[e])) {
                --e;
            }
            if (e + 1 > keyBegin) {
                result.key = {static_cast<std::uint16_t>(keyBegin),
                              static_cast<std::uint16_t>(e + 1 - keyBegin)};
            }
        }
        const std::size_t valueBegin = assign + assign_.Length();
        std::size_t e = line.size() - 1;
        while (e > 0 && IsWhiteSpace(line[e])) {
            --e;
        }
        result.value.offset = static_cast<std::uint16_t>(valueBegin);
        if (e + 1 > valueBegin) {
            result.value.length = static_cast<std::uint16_t>(e + 1 - valueBegin);
        }
        return result;
    }
    [[nodiscard]] KeyValue TakeKeyValue(std::string_view line) const {
        return TakeKeyValue(line, FindAssign(line));
    }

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
    std::string_view comment_;
    TokenFinder start_;
    TokenFinder stop_;
    TokenFinder assign_;
    TokenFinder keyword_;
};

// The value without its trailing white space: what reading gives back for it.
std::string_view TrimEnd(std::string_view text);

} // namespace zlk
