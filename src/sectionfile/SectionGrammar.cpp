#include "sectionfile/SectionGrammar.h"

#include <cstring>
#include <string>

namespace zlk {
namespace {

constexpr auto npos = std::string_view::npos;

// A line as the splitter makes it: one line feed, at its end, and no byte that ends the text.
bool IsWellFormedLine(std::string_view line) {
    return !line.empty() && line.size() <= kMaxLineLength && line.find('\n') == line.size() - 1 &&
           line.find('\0') == npos && line.find('\x1A') == npos;
}

} // namespace

TokenFinder::TokenFinder(std::string_view token) : token_(token) {
    const std::size_t lineFeed = token.find('\n');
    if (token.empty()) {
        kind_ = Kind::kEmpty;
    } else if (lineFeed != npos) {
        kind_ = lineFeed == token.size() - 1 ? Kind::kAtLineEnd : Kind::kNever;
    } else if (token.size() == 1) {
        kind_ = Kind::kByte;
    } else {
        kind_ = Kind::kSearch;
    }
}

std::size_t TokenFinder::Find(std::string_view line) const {
    switch (kind_) {
    case Kind::kEmpty:
        return 0;
    case Kind::kByte: {
        const void* found = std::memchr(line.data(), token_[0], line.size());
        return found == nullptr ? npos : static_cast<const char*>(found) - line.data();
    }
    case Kind::kAtLineEnd:
        return line.ends_with(token_) ? line.size() - token_.size() : npos;
    case Kind::kNever:
        return npos;
    case Kind::kSearch:
        break;
    }
    return line.find(token_);
}

SectionGrammar::SectionGrammar(const SectionSyntax& syntax)
    : syntax_(syntax), start_(syntax.startToken), stop_(syntax.stopToken),
      assign_(syntax.assignToken), keyword_(syntax.sectionKeyword) {}

bool SectionGrammar::IsComment(std::string_view line) const {
    // The first occurrence is at the first byte exactly when the line begins with the token.
    return line.starts_with(syntax_.commentToken);
}

bool SectionGrammar::IsStart(std::string_view line) const {
    const std::size_t start = start_.Find(line);
    if (start == npos) {
        return false;
    }
    const std::size_t assign = assign_.Find(line);
    return assign == npos || assign >= start;
}

bool SectionGrammar::IsStop(std::string_view line) const {
    const std::size_t stop = stop_.Find(line);
    if (stop == npos) {
        return false;
    }
    const std::size_t assign = assign_.Find(line);
    return assign == npos || assign >= stop;
}

bool SectionGrammar::HasAssign(std::string_view line) const {
    return assign_.Find(line) != npos;
}

Span SectionGrammar::TakeName(std::string_view line) const {
    const std::size_t length = line.size();
    const std::size_t tokenLength = start_.Length();
    if (length <= tokenLength) {
        return {};
    }
    std::size_t p = length - tokenLength - 1;
    while (p > 0 && IsWhiteSpace(line[p])) {
        --p;
    }
    const std::size_t end = IsWhiteSpace(line[p]) ? p : p + 1;
    std::size_t begin = 0;
    if (!syntax_.sectionKeyword.empty()) {
        if (const std::size_t keyword = keyword_.Find(line); keyword != npos) {
            begin = keyword + keyword_.Length() + 1;
        }
    }
    if (end <= begin) {
        return {};
    }
    return {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end - begin)};
}

SectionGrammar::KeyValue SectionGrammar::TakeKeyValue(std::string_view line) const {
    const std::size_t assign = assign_.Find(line);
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
        const std::size_t keyEnd = e + 1;
        if (keyEnd > keyBegin) {
            result.key = {static_cast<std::uint32_t>(keyBegin),
                          static_cast<std::uint32_t>(keyEnd - keyBegin)};
        }
    }
    const std::size_t valueBegin = assign + assign_.Length();
    std::size_t e = line.size() - 1;
    while (e > 0 && IsWhiteSpace(line[e])) {
        --e;
    }
    const std::size_t valueEnd = e + 1;
    result.value.offset = static_cast<std::uint32_t>(valueBegin);
    if (valueEnd > valueBegin) {
        result.value.length = static_cast<std::uint32_t>(valueEnd - valueBegin);
    }
    return result;
}

bool SectionGrammar::ReadsAsEntry(std::string_view line, std::string_view key,
                                  std::string_view value) const {
    if (!IsWellFormedLine(line) || IsComment(line) || IsStop(line) || !HasAssign(line)) {
        return false;
    }
    const KeyValue parts = TakeKeyValue(line);
    return parts.key.In(line) == key && parts.value.In(line) == TrimEnd(value);
}

bool SectionGrammar::ReadsAsStart(std::string_view line, std::string_view name) const {
    return IsWellFormedLine(line) && !IsComment(line) && IsStart(line) &&
           TakeName(line).In(line) == name;
}

bool SectionGrammar::ReadsAsStop(std::string_view line) const {
    return IsWellFormedLine(line) && !IsComment(line) && IsStop(line);
}

std::string_view TrimEnd(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && IsWhiteSpace(text[end - 1])) {
        --end;
    }
    return text.substr(0, end);
}

namespace {

std::string EntryLine(const SectionSyntax& syntax, std::string_view key, std::string_view value) {
    std::string line;
    line.reserve(syntax.entryIndent.size() + key.size() + syntax.assignToken.size() + value.size() +
                 1);
    line.append(syntax.entryIndent).append(key).append(syntax.assignToken).append(value);
    line.push_back('\n');
    return line;
}

} // namespace

bool CanStoreEntry(const SectionSyntax& syntax, std::string_view key, std::string_view value) {
    if (syntax.entryIndent.size() + key.size() + syntax.assignToken.size() + value.size() + 1 >
        kMaxLineLength) {
        return false;
    }
    return SectionGrammar(syntax).ReadsAsEntry(EntryLine(syntax, key, value), key, value);
}

std::size_t MaxValueLength(const SectionSyntax& syntax, std::string_view key) {
    const std::size_t fixed =
        syntax.entryIndent.size() + key.size() + syntax.assignToken.size() + 1;
    return fixed >= kMaxLineLength ? 0 : kMaxLineLength - fixed;
}

} // namespace zlk
