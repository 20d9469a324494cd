#pragma once

#include "sectionfile/ConfigText.h"
#include "sectionfile/SectionGrammar.h"

#include <cstddef>
#include <vector>

namespace zlk {

// One entry: its key and value as spans inside its line, and the line's position.
struct ConfigEntry {
    std::size_t line = 0;
    Span key;
    Span value;
};

// One section: its name as a span inside its start line (empty for an anonymous section), the
// positions of its start and stop lines, and its entries, which are the `entryCount` records
// from `firstEntry` on in the document's entry list, in file order.
struct ConfigSection {
    Span name;
    std::size_t startLine = 0;
    std::size_t stopLine = 0;
    std::size_t firstEntry = 0;
    std::size_t entryCount = 0;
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
//
// Returns false when the text is corrupted: a start line is the last line, or the text ends in a
// section's body. `index` is then unspecified.
bool ParseSections(const ConfigText& text, const SectionGrammar& grammar, SectionIndex& index);

} // namespace zlk
