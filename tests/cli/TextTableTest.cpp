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

} // namespace
} // namespace zlk::cli
