/*
 * Holds the per-line tests of a section file for one syntax, and the read-back checks for lines
 * the store writes. TokenFinder classifies each token once, and SectionGrammar combines four
 * finders with the comment prefix into the tests the parser uses. CanStoreEntry builds an entry
 * line and runs it back through ReadsAsEntry.
 */
#include "sectionfile/SectionGrammar.h"

#include <cstring>
#include <string>

namespace zlk {
namespace {

constexpr auto npos = std::string_view::npos;

// A line as the splitter makes it: one line feed, at its end, and no byte that ends the text.
bool IsWellFormedLine(std::string_view line) {
    // The non-empty test comes first so size() - 1 cannot wrap, and a first line feed at the last
    // byte means the line holds exactly one.
    return !line.empty() && line.size() <= kMaxLineLength && line.find('\n') == line.size() - 1 &&
           line.find('\0') == npos && line.find('\x1A') == npos;
}

} // namespace

TokenFinder::TokenFinder(std::string_view token) : token_(token) {
    const std::size_t lineFeed = token.find('\n');
    if (token.empty()) {
        kind_ = Kind::kEmpty;
    } else if (lineFeed != npos) {
        // A line's only line feed is its last byte: "{\n" can match only at a line's end, and
        // "\n}" can never match.
        kind_ = lineFeed == token.size() - 1 ? Kind::kAtLineEnd : Kind::kNever;
    } else if (token.size() == 1) {
        kind_ = Kind::kByte;
    } else {
        kind_ = Kind::kSearch;
    }
}

SectionGrammar::SectionGrammar(const SectionSyntax& syntax)
    : syntax_(syntax), comment_(syntax.commentToken), start_(syntax.startToken),
      stop_(syntax.stopToken), assign_(syntax.assignToken), keyword_(syntax.sectionKeyword) {}

Span SectionGrammar::TakeName(std::string_view line) const {
    const std::size_t length = line.size();
    const std::size_t tokenLength = start_.Length();
    if (length <= tokenLength) {
        return {};
    }
    // With start token "{\n", keyword "section" and line "section foo {\n", p starts at 11, which
    // is a space, and steps back to 10, so end is 11. begin is 0 + 7 + 1 = 8, giving "foo".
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
    return {static_cast<std::uint16_t>(begin), static_cast<std::uint16_t>(end - begin)};
}

bool SectionGrammar::ReadsAsEntry(std::string_view line, std::string_view key,
                                  std::string_view value) const {
    if (!IsWellFormedLine(line) || IsComment(line)) {
        return false;
    }
    const std::size_t assign = FindAssign(line);
    // A stop token ahead of the assign makes the parser close the section instead of storing an
    // entry.
    if (assign == npos || IsStop(line, assign)) {
        return false;
    }
    const KeyValue parts = TakeKeyValue(line, assign);
    // The value is compared without trailing white space, since reading never keeps it.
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
    // The length is tested before any line is built, and parsing the built line back refuses
    // everything else.
    if (syntax.entryIndent.size() + key.size() + syntax.assignToken.size() + value.size() + 1 >
        kMaxLineLength) {
        return false;
    }
    return SectionGrammar(syntax).ReadsAsEntry(EntryLine(syntax, key, value), key, value);
}

std::size_t MaxValueLength(const SectionSyntax& syntax, std::string_view key) {
    // An indent of 4, the key "port", the assign token " = " and the line feed make 12 fixed
    // bytes, which leaves 1011.
    const std::size_t fixed =
        syntax.entryIndent.size() + key.size() + syntax.assignToken.size() + 1;
    return fixed >= kMaxLineLength ? 0 : kMaxLineLength - fixed;
}

} // namespace zlk
