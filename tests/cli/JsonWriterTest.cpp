/*
 * Checks JsonWriter, whose chained calls build compact JSON and place commas between siblings at
 * every nesting level, and JsonQuote. Doubles print with three decimals, so 1.5 becomes 1.500.
 */
#include "cli/JsonWriter.h"

#include <gtest/gtest.h>

namespace zlk::cli {
namespace {

TEST(JsonWriter, NestsAndPlacesCommas) {
    JsonWriter w;
    w.BeginObject()
        .Field("command", "status")
        .Key("devices")
        .BeginArray()
        .BeginObject()
        .Field("name", "pbx1")
        .Field("ok", true)
        .Field("seconds", 1.5)
        .EndObject()
        .BeginObject()
        .Field("name", "gw2")
        .Field("port", 8080)
        .Key("info")
        .Null()
        .EndObject()
        .EndArray()
        .Field("exit", 0)
        .EndObject();
    EXPECT_EQ(w.Text(),
              R"({"command":"status","devices":[{"name":"pbx1","ok":true,"seconds":1.500},)"
              R"({"name":"gw2","port":8080,"info":null}],"exit":0})");
}

TEST(JsonWriter, QuotesEveryByteSafely) {
    struct Case {
        std::string in;
        std::string out;
    };
    for (const auto& [in, out] : std::vector<Case>{
             {"plain", "\"plain\""},
             {"a\"b\\c", R"("a\"b\\c")"},
             {"line\r\nnext\ttab", R"("line\r\nnext\ttab")"},
             {std::string("nul\0x", 5), R"("nul\u0000x")"},
             {"caf\xC3\xA9", "\"caf\xC3\xA9\""}, // valid UTF-8 kept
             {"caf\xE9", R"("caf\u00e9")"},      // a Latin-1 byte escaped
             {"\xE2\x82", R"("\u00e2\u0082")"},  // cut sequence escaped
         }) {
        EXPECT_EQ(JsonQuote(in), out);
    }
}

} // namespace
} // namespace zlk::cli
