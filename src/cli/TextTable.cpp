#include "cli/TextTable.h"

#include <algorithm>

namespace zlk::cli {

std::string TextTable::Render() const {
    std::vector<std::size_t> widths(header_.size(), 0);
    auto measure = [&widths](const std::vector<std::string>& row) {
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
                line.append(widths[c] - cell.size() + 2, ' ');
            }
        }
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
