#include "cli/TextTable.h"

#include <gtest/gtest.h>

namespace zlk::cli {
namespace {

TEST(TextTable, PadsColumnsToWidestCellAndTrimsLineEnds) {
    TextTable table({"NAME", "STATE", "INFO"});
    table.AddRow({"pbx-long-name", "Available", "5.3.12"});
    table.AddRow({"gw", "Unavailable", ""});
    table.AddRow({"short"}); // missing cells are blank
    EXPECT_EQ(table.Render(), "NAME           STATE        INFO\n"
                              "pbx-long-name  Available    5.3.12\n"
                              "gw             Unavailable\n"
                              "short\n");
}

TEST(TextTable, ShowsControlCharactersEscaped) {
    // A device name or a device's text must not reach the terminal as an escape sequence.
    TextTable table({"NAME", "INFO"});
    table.AddRow({"evil\x1b[2J", "ring\a\r\x7f\xc3\xa9"});
    EXPECT_EQ(table.Render(), "NAME         INFO\n"
                              "evil\\x1b[2J  ring\\x07\\x0d\\x7f\xc3\xa9\n");
}

} // namespace
} // namespace zlk::cli
