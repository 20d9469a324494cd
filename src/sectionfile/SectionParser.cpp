#include "sectionfile/SectionParser.h"

namespace zlk {

bool ParseSections(const ConfigText& text, const SectionGrammar& grammar, SectionIndex& index) {
    index.sections.clear();
    index.entries.clear();
    const std::size_t lineCount = text.LineCount();
    bool inBody = false;
    for (std::size_t i = 0; i < lineCount; ++i) {
        const std::string_view line = text.Line(i);
        if (!inBody) {
            if (grammar.IsStart(line) && !grammar.IsComment(line)) {
                ConfigSection& section = index.sections.emplace_back();
                section.name = grammar.TakeName(line);
                section.startLine = i;
                section.firstEntry = index.entries.size();
                inBody = true;
            }
            continue;
        }
        if (grammar.IsComment(line)) {
            continue;
        }
        if (grammar.IsStop(line)) {
            ConfigSection& section = index.sections.back();
            section.stopLine = i;
            section.entryCount = index.entries.size() - section.firstEntry;
            inBody = false;
        } else if (grammar.HasAssign(line)) {
            const SectionGrammar::KeyValue parts = grammar.TakeKeyValue(line);
            index.entries.push_back({i, parts.key, parts.value});
        }
    }
    // Ending in a body covers both corrupt cases: a start line with nothing after it, and a
    // body that runs to the end of the text without its stop line.
    return !inBody;
}

} // namespace zlk
