/*
 * Checks how a section file is parsed. A table of byte strings gives the dump or the failure
 * message each must produce, covering comments, section names, key and value trimming, stray
 * lines, 0x1A and NUL ending the text, the 1023-byte line limit and a word-based syntax. Further
 * tests check that the cursor starts on the first section and that LF and CR LF input read alike
 * and are written with CR LF. A large generated text is compared against a plain byte-by-byte
 * reader.
 */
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
    // Defaults to the device list syntax; only the word-token cases set another.
    SectionSyntax syntax = DeviceListSyntax();
};

// Builds a line of exactly `length` bytes counting its line feed: Line(1023, "k=") is "k=", 1020
// v's and "\n". With a CR LF end the line is one byte longer, and the CR case shows that the
// dropped CR does not count toward the limit.
std::string Line(std::size_t length, const std::string& head, const std::string& end = "\n") {
    return head + std::string(length - head.size() - 1, 'v') + end;
}

// The message expected when the text ends while a section is still open.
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
        // A fresh fixture per case, so no case sees another's file.
        SectionFileFixture fixture;
        std::string got;
        try {
            auto file = fixture.OpenBytes(c.bytes, c.syntax);
            got = Dump(*file);
        } catch (const ConfigException& e) {
            // Failures become "!" and the message, so they compare in the same string as dumps.
            got = std::string("!") + e.what();
        }
        std::string expected = c.expected;
        // Only the first "%s" is replaced, and only once the fixture, and with it the path,
        // exists.
        if (const std::size_t at = expected.find("%s"); at != std::string::npos) {
            expected.replace(at, 2, fixture.PathOf());
        }
        EXPECT_EQ(got, expected);
    }
}

// Right after opening, the first section is current without a call to NextSection; a file with no
// sections has no current name, and NextSection returns false.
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
    // The lines keep their own blanks ("  k = v "), so only the line ends differ from the LF
    // input.
    EXPECT_EQ(fromLf->Serialize(), crlf);
    EXPECT_EQ(fromCrLf->Serialize(), crlf);
}

} // namespace
} // namespace zlk::test

namespace zlk::test {
namespace {

// The text-mode rules and the entry rules, written the plain way: a reference for the scanner,
// which reads the file in parts and 64-byte blocks.
struct Reference {
    std::string text; // as Save writes it
    std::vector<ConfigFile::Entry> entries;
};

// Always trims the end; the front only when asked, because keys are trimmed on both sides and
// values only at the end.
std::string_view Trim(std::string_view s, bool front) {
    while (!s.empty() && IsWhiteSpace(s.back())) {
        s.remove_suffix(1);
    }
    while (front && !s.empty() && IsWhiteSpace(s.front())) {
        s.remove_prefix(1);
    }
    return s;
}

// Reads byte by byte: NUL or 0x1A ends the text, only a CR right before LF is dropped, the bare
// brace lines start and stop the section, and any other line with "=" is an entry. Bytes after the
// last line feed form no line and are left out.
Reference ReadPlainly(const std::string& bytes) {
    Reference result;
    std::string line;
    for (const char c : bytes) {
        if (c == '\0' || c == '\x1A') {
            break;
        }
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        line.push_back('\n');
        // Brace lines carry no entries; the generated text has a single section, so entries are
        // collected in order.
        if (line != "{\n" && line != "}\n") {
            if (const std::size_t a = line.find('='); a != std::string::npos) {
                result.entries.push_back(
                    {std::string(Trim(std::string_view(line).substr(0, a), true)),
                     std::string(Trim(std::string_view(line).substr(a + 1), false))});
            }
        }
        // Each line is written back with CR LF, the form Save uses.
        result.text += line.substr(0, line.size() - 1) + "\r\n";
        line.clear();
    }
    return result;
}

TEST(SectionParser, LargeTextReadsAsAPlainReadingDoes) {
    // Lines of every length up to the limit, with CR LF and LF ends, blanks, tabs, lone CRs and
    // assign tokens anywhere, across many read parts and blocks; one section holds them all.
    std::string bytes = "{\r\n";
    // A fixed linear congruential generator keeps the text the same on every run; next(range)
    // takes the state's upper bits modulo range.
    unsigned seed = 12345;
    auto next = [&seed](unsigned range) {
        seed = seed * 1103515245U + 12345U;
        return (seed >> 16U) % range;
    };
    const char alphabet[] = "ab=  \t\rxyz=";
    while (bytes.size() < 600000) {
        // About one line in ten holds 900 to 1021 bytes, just under the 1023-byte limit once its
        // line feed is counted; the rest hold fewer than 70.
        const std::size_t length = next(10) == 0 ? 900 + next(122) : next(70);
        std::string line;
        for (std::size_t i = 0; i < length; ++i) {
            // Subtracting one leaves out the array's terminating NUL, which would otherwise end
            // the text early.
            line.push_back(alphabet[next(sizeof alphabet - 1)]);
        }
        if (line.starts_with('\r') || line == "\r") {
            line[0] = 'a';
        }
        bytes += line + (next(2) == 0 ? "\r\n" : "\n");
    }
    // The trailing bytes have no line feed, so neither reading keeps them.
    bytes += "}\r\ntrailing bytes";
    const Reference reference = ReadPlainly(bytes);
    SectionFileFixture fixture;
    auto file = fixture.OpenBytes(bytes);
    EXPECT_EQ(file->Serialize(), reference.text);
    // All entries sit in the one section, which is current right after opening.
    EXPECT_EQ(file->CurrentEntries(), reference.entries);
    // The same text ended early by a 0x1A in the middle of a line.
    std::string cut = bytes;
    // The 0x1A falls halfway through the body, so the text ends while the section is still open
    // and opening must throw.
    cut[cut.size() / 2] = '\x1A';
    // Everything after it is gone, the stop line too.
    EXPECT_THROW(fixture.OpenBytes(cut), ConfigException);
}

} // namespace
} // namespace zlk::test
