/*
 * Prepares text for the terminal: PrintableText escapes control bytes, and TextTable escapes every
 * added row and renders the columns padded to their widest cell.
 */
#include "cli/TextTable.h"

#include <algorithm>

namespace zlk::cli {

std::string PrintableText(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 upward pass unchanged, so multibyte text stays intact; byte 0x1b becomes
        // \x1b.
        if (byte < 0x20 || byte == 0x7f) {
            shown.append("\\x").push_back(kHex[byte >> 4]);
            shown.push_back(kHex[byte & 0xf]);
        } else {
            shown.push_back(c);
        }
    }
    return shown;
}

void TextTable::AddRow(std::vector<std::string> row) {
    for (std::string& cell : row) {
        cell = PrintableText(cell);
    }
    rows_.push_back(std::move(row));
}

std::string TextTable::Render() const {
    std::vector<std::size_t> widths(header_.size(), 0);
    auto measure = [&widths](const std::vector<std::string>& row) {
        // Cells beyond the header's column count are neither measured nor rendered.
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    };
    measure(header_);
    for (const auto& row : rows_) {
        measure(row);
    }
    std::string text;
    auto append = [&](const std::vector<std::string>& row) {
        std::string line;
        for (std::size_t c = 0; c < widths.size(); ++c) {
            const std::string cell = c < row.size() ? row[c] : std::string();
            line += cell;
            if (c + 1 < widths.size()) {
                // Pads to the column width plus two: in a column of width 4, "ab" is followed by
                // four blanks.
                line.append(widths[c] - cell.size() + 2, ' ');
            }
        }
        // Trailing blanks are cut; a row of empty cells becomes an empty line, since npos + 1 is
        // 0.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    };
    append(header_);
    for (const auto& row : rows_) {
        append(row);
    }
    return text;
}

} // namespace zlk::cli
