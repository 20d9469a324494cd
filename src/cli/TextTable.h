#pragma once

#include <string>
#include <vector>

namespace zlk::cli {

// `text` with control characters shown as \xNN: what a device or a hand-edited workspace says
// must not reach the terminal as an escape sequence.
std::string PrintableText(const std::string& text);

// A plain text table: a header row and data rows, columns padded to their widest cell,
// separated by two blanks. The last column is not padded.
class TextTable {
public:
    explicit TextTable(std::vector<std::string> header) : header_(std::move(header)) {}

    // Control characters (from a device or a hand-edited workspace) are shown as \xNN, so that
    // no cell can send escape sequences to the terminal.
    void AddRow(std::vector<std::string> row);
    [[nodiscard]] std::string Render() const;

private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

} // namespace zlk::cli
