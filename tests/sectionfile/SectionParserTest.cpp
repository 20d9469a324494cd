#include "SectionFileTesting.h"

#include <gtest/gtest.h>

namespace zlk::test {
namespace {

// A syntax whose tokens are words, with an indent, to show the rules do not hang on braces.
SectionSyntax WordSyntax() {
    return {"", "begin\n", "end\n", ":", "//", "  "};
}

struct ParseCase {
    const char* why;
    std::string bytes;
    // The dump of the parsed document, or, starting with "!", the message of the failure with
    // "%s" for the path.
    std::string expected;
    SectionSyntax syntax = DeviceListSyntax();
};

std::string Line(std::size_t length, const std::string& head, const std::string& end = "\n") {
    return head + std::string(length - head.size() - 1, 'v') + end;
}

const char* const kCorrupted = "!File \"%s\" is corrupted!";

std::vector<ParseCase> Cases() {
    return {
        {"empty file", "", ""},
        {"no line feed at all", "{", ""},
        {"anonymous section", "{\nname=pbx\n}\n", "<>{name=pbx}"},
        {"hash at the first byte outside is a comment", "#{\n", ""},
        {"hash after blanks opens a section named with them", "  #a {\n}\n", "<  #a>{}"},
        {"comment ending in a brace does not close", "{\n#x}\nk=v\n}\n", "<>{k=v}"},
        {"comment holding a key is no entry", "{\n#k=v\n}\n", "<>{}"},
        {"hash after a blank in a body is part of the key", "{\n #k=v\n}\n", "<>{#k=v}"},
        {"brace after the equals sign outside opens nothing", "descr=abc{\n", ""},
        {"brace after the equals sign in a body ends the value", "{\nkey=x}\n}\n", "<>{key=x}}"},
        {"keyword names a section", "section office {\n}\n", "<office>{}"},
        {"keyword without a name", "section {\n}\n", "<>{}"},
        {"second blank after the keyword belongs to the name", "section  dev {\n}\n", "< dev>{}"},
        {"blanks alone before the brace", "   \t{\n}\n", "<>{}"},
        {"no keyword: the name starts at the first byte", "office {\n}\n", "<office>{}"},
        {"name with inner blanks", "section my office\t {\n}\n", "<my office>{}"},
        {"key trimmed, value keeps its leading blank", "{\n  port = 80  \n}\n", "<>{port= 80}"},
        {"tabs around key and value", "{\n\tkey\t=\tv\t\n}\n", "<>{key=\tv}"},
        {"empty key", "{\n=v\n}\n", "<>{=v}"},
        {"empty and blank values", "{\nk=\nb=   \n}\n", "<>{k=;b=}"},
        {"assign token inside the value", "{\na=b=c\n}\n", "<>{a=b=c}"},
        {"repeated keys are all kept", "{\nk=1\nk=2\n}\n", "<>{k=1;k=2}"},
        {"empty sections", "{\n}\n{\n}\n", "<>{}<>{}"},
        {"two start lines in a row: the second is body text", "{\nsection b {\nk=v\n}\n}\n",
         "<>{k=v}"},
        {"stray stop lines", "}\n{\n}\n}\n", "<>{}"},
        {"text and entries outside sections", "free text\nk=v\n\n{\nx=1\n}\n", "<>{x=1}"},
        {"blank and free lines in a body", "{\n\nnot an entry\nk=v\n}\n", "<>{k=v}"},
        {"CR LF line ends", "section a {\r\nk=v\r\n}\r\n", "<a>{k=v}"},
        {"only the CR right before the LF is dropped", "{\r\nk=a\rb\r\r\n}\r\n", "<>{k=a\rb}"},
        {"0x1A ends the text", "{\nk=v\n}\n\x1A{\nx=y\n}\n", "<>{k=v}"},
        {"0x1A inside a body", "{\nk=v\n\x1A}\n", kCorrupted},
        {"NUL ends the text", std::string("{\nk=v\n}\n\0{\n", 11), "<>{k=v}"},
        {"line of 1023 bytes", "{\n" + Line(1023, "k=") + "}\n",
         "<>{k=" + std::string(1020, 'v') + "}"},
        {"line of 1023 bytes plus a dropped CR", "{\r\n" + Line(1023, "k=", "\r\n") + "}\r\n",
         "<>{k=" + std::string(1020, 'v') + "}"},
        {"line of 1024 bytes", "{\n" + Line(1024, "k=") + "}\n",
         "!Error reading file \"%s\" : line 2 is longer than 1023 bytes."},
        {"line of 1024 bytes outside sections", Line(1024, "# "),
         "!Error reading file \"%s\" : line 1 is longer than 1023 bytes."},
        {"unterminated stop line", "{\nk=v\n}", kCorrupted},
        {"unterminated line after the last section", "{\nk=v\n}\nname=x", "<>{k=v}"},
        {"start line as the last line", "{\n", kCorrupted},
        {"body running to the end", "x\n{\nk=v\n", kCorrupted},
        {"word tokens", "office begin\n  port: 80\n// end\nend\n", "<office>{port= 80}",
         WordSyntax()},
        {"word stop token after the assign token is a value", "begin\nx: end\nend\n", "<>{x= end}",
         WordSyntax()},
        {"word comment outside", "//begin\nx\n", "", WordSyntax()},
    };
}

TEST(SectionParser, Cases) {
    for (const ParseCase& c : Cases()) {
        SCOPED_TRACE(c.why);
        SectionFileFixture fixture;
        std::string got;
        try {
            auto file = fixture.OpenBytes(c.bytes, c.syntax);
            got = Dump(*file);
        } catch (const ConfigException& e) {
            got = std::string("!") + e.what();
        }
        std::string expected = c.expected;
        if (const std::size_t at = expected.find("%s"); at != std::string::npos) {
            expected.replace(at, 2, fixture.PathOf());
        }
        EXPECT_EQ(got, expected);
    }
}

TEST(SectionParser, CursorStartsOnTheFirstSection) {
    SectionFileFixture fixture;
    auto file = fixture.OpenBytes("section a {\n}\nsection b {\n}\nsection c {\n}\n");
    EXPECT_EQ(file->CurrentSectionName(), "a");
    auto empty = fixture.OpenBytes("# nothing\n");
    EXPECT_EQ(empty->CurrentSectionName(), std::nullopt);
    EXPECT_FALSE(empty->NextSection());
}

TEST(SectionParser, LineFeedAndCrLfFilesReadAlikeAndAreWrittenWithCrLf) {
    const std::string lf = "# list\nsection a {\n  k = v \n}\n";
    const std::string crlf = "# list\r\nsection a {\r\n  k = v \r\n}\r\n";
    SectionFileFixture fixture;
    auto fromLf = fixture.OpenBytes(lf);
    auto fromCrLf = fixture.OpenBytes(crlf);
    EXPECT_EQ(Dump(*fromLf), Dump(*fromCrLf));
    EXPECT_EQ(fromLf->Serialize(), crlf);
    EXPECT_EQ(fromCrLf->Serialize(), crlf);
}

} // namespace
} // namespace zlk::test
