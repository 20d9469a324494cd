#pragma once

#include "sectionfile/SectionGrammar.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zlk {

// One entry: its key and value as spans inside its line, and the line's position.
struct ConfigEntry {
    std::uint32_t line = 0;
    Span key;
    Span value;
};

// One section: its name as a span inside its start line (empty for an anonymous section), the
// positions of its start and stop lines, and its entries, which are the `entryCount` records
// from `firstEntry` on in the document's entry list, in file order.
struct ConfigSection {
    Span name;
    std::uint32_t startLine = 0;
    std::uint32_t stopLine = 0;
    std::uint32_t firstEntry = 0;
    std::uint32_t entryCount = 0;
};

// The sections of a document in file order, and all their entries, section after section.
struct SectionIndex {
    std::vector<ConfigSection> sections;
    std::vector<ConfigEntry> entries;
};

// One pass over the lines with two states, outside a section and in its body. Outside, a line
// that passes the start test and not the comment test opens a section; in a body, comment lines
// come first, then the first stop line closes the section, and any other line holding the
// assign token is an entry. Every other line carries no meaning and stays as it is.
class SectionParser {
public:
    static constexpr std::size_t npos = std::string_view::npos;

    // `index` is filled from scratch. With `assignGiven`, Feed is told where the first assign
    // token of each line is; otherwise the parser looks for it.
    SectionParser(const SectionGrammar& grammar, SectionIndex& index, bool assignGiven);

    // Room for the records of a text of `size` bytes, reserved for short lines; pages that
    // stay untouched cost nothing.
    void Reserve(std::size_t size) { index_.entries.reserve(size / 16 + 16); }

    // The next line, in file order, at position `lineIndex` of the line list.
    ZLK_SECTIONFILE_INLINE void Feed(std::size_t lineIndex, std::string_view line,
                                     std::size_t assign) {
        if (!assignGiven_) {
            assign = grammar_.FindAssign(line);
        }
        if (!inBody_) {
            if (grammar_.IsStart(line, assign) && !grammar_.IsComment(line)) {
                OpenSection(lineIndex, line);
            }
        } else if (grammar_.IsComment(line)) {
            // a comment never closes a section and never holds an entry
        } else if (grammar_.IsStop(line, assign)) {
            CloseSection(lineIndex);
        } else if (assign != npos) {
            const SectionGrammar::KeyValue parts = grammar_.TakeKeyValue(line, assign);
            index_.entries.push_back(
                {static_cast<std::uint32_t>(lineIndex), parts.key, parts.value});
        }
    }

    // False when the text is corrupted: a start line was the last line, or the text ended in a
    // section's body.
    [[nodiscard]] bool Finish() const { return !inBody_; }

private:
    void OpenSection(std::size_t lineIndex, std::string_view line);
    void CloseSection(std::size_t lineIndex);

    const SectionGrammar grammar_; // a copy, one indirection less per line
    SectionIndex& index_;
    const bool assignGiven_;
    bool inBody_ = false;
};

} // namespace zlk
