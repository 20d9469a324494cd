/*
 * Opens and closes the section records that SectionParser::Feed triggers, and entries pushed
 * between the two calls belong to the open section.
 */
#include "sectionfile/SectionParser.h"

namespace zlk {

SectionParser::SectionParser(const SectionGrammar& grammar, SectionIndex& index, bool assignGiven)
    : grammar_(grammar), index_(index), assignGiven_(assignGiven) {
    index_.sections.clear();
    index_.entries.clear();
}

void SectionParser::OpenSection(std::size_t lineIndex, std::string_view line) {
    ConfigSection& section = index_.sections.emplace_back();
    section.name = grammar_.TakeName(line);
    section.startLine = static_cast<std::uint32_t>(lineIndex);
    // Entries are appended from here on, so the current count is this section's first index.
    section.firstEntry = static_cast<std::uint32_t>(index_.entries.size());
    inBody_ = true;
}

void SectionParser::CloseSection(std::size_t lineIndex) {
    ConfigSection& section = index_.sections.back();
    section.stopLine = static_cast<std::uint32_t>(lineIndex);
    // The count is the number of entries pushed since OpenSection.
    section.entryCount = static_cast<std::uint32_t>(index_.entries.size() - section.firstEntry);
    inBody_ = false;
}

} // namespace zlk
