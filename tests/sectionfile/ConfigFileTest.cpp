/*
 * Checks the section file reader and writer through ConfigFile: opening and creating files, moving
 * the section cursor, reading values into buffers, changing and adding entries while keeping the
 * rest of each line, the limits on what can be stored, and sharing one document between threads.
 * The fixture gives each test a folder, writes raw bytes and opens them. Results are read back
 * with OnDisk, or with Dump, which renders each section as its name in angle brackets followed by
 * its entries in braces. Reads and edits act on the section under the cursor, and saved files use
 * CR LF line ends.
 */
#include "SectionFileTesting.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace zlk::test {
namespace {

// Returns the message of a ConfigException thrown by action, or "(no error)" if action returns
// normally; any other exception is not caught here.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ConfigException& e) {
        return e.what();
    }
    return "(no error)";
}

// Gives the permission bits of path. A failed stat is reported as a test failure and leaves the
// struct zeroed, so 0 comes back.
unsigned ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

class ConfigFileTest : public ::testing::Test, public SectionFileFixture {};

TEST_F(ConfigFileTest, OpeningFailures) {
    const std::string missingDir = Dir() / "nowhere";
    const std::string missing = PathOf("missing.zlk");
    struct Case {
        const char* why;
        std::string path;
        SectionSyntax syntax;
        std::string message;
    };
    SectionSyntax shortStart = DeviceListSyntax();
    shortStart.startToken = "{";
    SectionSyntax shortStop = DeviceListSyntax();
    shortStop.stopToken = "}";
    // The token lengths are checked before the path is looked at. When the folder is missing or is
    // a file, the message names the folder, not the file.
    const Case cases[] = {
        {"start token of one byte", PathOf(), shortStart,
         "Length of section's start & stop tokens must be at least 2!"},
        {"stop token of one byte", PathOf(), shortStop,
         "Length of section's start & stop tokens must be at least 2!"},
        {"folder missing", missingDir + "/devices.zlk", DeviceListSyntax(),
         "Path " + missingDir + " does not exist."},
        {"folder is a file", missing + "/devices.zlk", DeviceListSyntax(),
         "Path " + missing + " does not exist."},
        {"file missing", missing, DeviceListSyntax(),
         "Error opening file \"" + missing + "\" : No such file or directory."},
        {"path is a folder", Dir().Path().string(), DeviceListSyntax(),
         "Error opening file \"" + Dir().Path().string() + "\" : Is a directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each constructor call here passes false for creating, so a missing file is an error.
        EXPECT_EQ(ErrorOf([&] { ConfigFile file(c.path, false, c.syntax); }), c.message);
    }
    // Missing folders fail before anything is created, even when creating is allowed.
    EXPECT_EQ(ErrorOf([&] { ConfigFile file(missingDir + "/x.zlk", true, DeviceListSyntax()); }),
              "Path " + missingDir + " does not exist.");
    EXPECT_FALSE(std::filesystem::exists(missingDir));
}

TEST_F(ConfigFileTest, CreatingAMissingFileMakesAnOwnerOnlyEmptyDocument) {
    auto file = Open(true);
    EXPECT_EQ(file->SectionCount(), 0U);
    EXPECT_FALSE(file->NextSection());
    EXPECT_TRUE(std::filesystem::exists(PathOf()));
    // The created file is readable and writable by its owner only.
    EXPECT_EQ(ModeOf(PathOf()), 0600U);
    EXPECT_EQ(OnDisk(), "");
}

TEST_F(ConfigFileTest, CreatingStillReadsAnExistingFile) {
    WriteFile(PathOf(), "{\nname=a\n}\n");
    auto file = Open(true);
    EXPECT_EQ(Dump(*file), "<>{name=a}");
    // ... and a corrupted one is refused, so nobody saves over it unknowingly.
    WriteFile(PathOf(), "{\nname=a\n");
    // The section's brace is never closed, so the file is refused even though creating was
    // allowed.
    EXPECT_EQ(ErrorOf([&] { Open(true); }), "File \"" + PathOf() + "\" is corrupted!");
}

TEST_F(ConfigFileTest, CursorWalk) {
    auto file = OpenBytes("{\nn=1\n}\n{\nn=2\n}\n{\nn=3\n}\n");
    EXPECT_EQ(file->FindValue("n"), "1"); // opening puts the cursor on the first section
    EXPECT_TRUE(file->NextSection());
    EXPECT_EQ(file->FindValue("n"), "2");
    // ResetSections leaves the cursor unset.
    file->ResetSections();
    EXPECT_EQ(file->FindValue("n"), "1"); // an unset cursor reads the first section
    file->ResetSections();
    // From an unset cursor, the first NextSection lands on the first section, not on the second.
    EXPECT_TRUE(file->NextSection());
    EXPECT_EQ(file->FindValue("n"), "1");
    EXPECT_TRUE(file->NextSection());
    EXPECT_TRUE(file->NextSection());
    EXPECT_EQ(file->FindValue("n"), "3");
    EXPECT_FALSE(file->NextSection());
    EXPECT_FALSE(file->NextSection()); // the end stays the end
    // Past the end the cursor names no section, so reads find nothing, SetValue reports
    // kNotWritten and AddEntry fails.
    EXPECT_EQ(file->FindValue("n"), std::nullopt);
    EXPECT_EQ(file->SetValue("n", "4"), ConfigFile::kNotWritten);
    EXPECT_FALSE(file->AddEntry("n", "4"));
}

TEST_F(ConfigFileTest, GetValueBuffers) {
    auto file = OpenBytes("{\nport=8080\nempty=\nk=1\nk=2\n}\n");
    char buffer[8];
    auto get = [&](std::string_view key, std::size_t size) {
        // Filling the buffer with 'x' before each call lets the checks see exactly which bytes
        // GetValue wrote.
        std::memset(buffer, 'x', sizeof buffer);
        return file->GetValue(key, buffer, size);
    };
    // With size 5, "8080" and its terminating NUL fit, and the value length 4 is returned.
    EXPECT_EQ(get("port", 5), 4);
    EXPECT_STREQ(buffer, "8080");
    // Size 4 leaves no room for the NUL, so -1 comes back and the four given bytes are zeroed.
    EXPECT_EQ(get("port", 4), -1);
    EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
    EXPECT_EQ(buffer[4], 'x'); // nothing beyond the given size is touched
    EXPECT_EQ(get("empty", 8), 0);
    // An empty value and a missing key both return 0 and leave a cleared buffer; FindValue below
    // tells them apart with "" and nullopt.
    EXPECT_EQ(get("missing", 8), 0);
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
    EXPECT_EQ(get("Port", 8), 0); // keys are case-sensitive
    EXPECT_EQ(get("k", 8), 1);
    EXPECT_STREQ(buffer, "1"); // the first of repeated keys
    // A null buffer of size 0 counts as too small.
    EXPECT_EQ(file->GetValue("port", nullptr, 0), -1);
    EXPECT_EQ(file->FindValue("empty"), "");
    EXPECT_EQ(file->FindValue("missing"), std::nullopt);
}

TEST_F(ConfigFileTest, SetValueKeepsTheLineAroundTheValue) {
    const std::string before = "{\r\n  key = old value   \r\nk=1\r\nk=2\r\n}\r\n";
    auto file = OpenBytes(before);
    EXPECT_EQ(file->SetValue("key", "old value"), ConfigFile::kWritten); // leading blank differs
    // Only the bytes between the assign token and the trailing blanks are replaced; the indent,
    // the blank before the assign token and the trailing blanks all stay.
    EXPECT_EQ(file->Serialize(), "{\r\n  key =old value   \r\nk=1\r\nk=2\r\n}\r\n");
    EXPECT_EQ(file->SetValue("key", "old value"), ConfigFile::kUnchanged);
    // A longer value is written in the same place, and the later write of "x" shows that the
    // trailing blanks are still there.
    EXPECT_EQ(file->SetValue("key", "a much longer value than before, well past the spare room"),
              ConfigFile::kWritten);
    EXPECT_EQ(file->SetValue("key", "x"), ConfigFile::kWritten);
    EXPECT_EQ(file->SetValue("k", "3"), ConfigFile::kWritten); // the first occurrence
    // Only the first k changed, and k=2 stays as it was.
    EXPECT_EQ(file->Serialize(), "{\r\n  key =x   \r\nk=3\r\nk=2\r\n}\r\n");
    EXPECT_EQ(file->FindValue("key"), "x");
}

TEST_F(ConfigFileTest, UnchangedValueLeavesTheLineAlone) {
    const std::string before = "{\r\nport =  80 \t\r\n}\r\n";
    auto file = OpenBytes(before);
    // Reading drops the trailing blanks and the tab, so "  80" equals the stored value and the
    // line is not rewritten.
    EXPECT_EQ(file->SetValue("port", "  80"), ConfigFile::kUnchanged);
    EXPECT_EQ(file->Serialize(), before);
}

TEST_F(ConfigFileTest, SetValueAddsMissingKeysBeforeTheStopLine) {
    auto file = OpenBytes("section a {\n# keep\nx=1\n}\nsection b {\ny=2\n}\n");
    // A missing key goes just before the section's stop line, after the existing entries and
    // comments.
    EXPECT_EQ(file->SetValue("new", "v"), ConfigFile::kWritten);
    // AddEntry appends even when the key already exists, so x now appears twice.
    EXPECT_TRUE(file->AddEntry("x", "again"));
    // The sections after the insertion still find their lines.
    EXPECT_TRUE(file->NextSection());
    EXPECT_EQ(file->SetValue("y", "3"), ConfigFile::kWritten);
    EXPECT_EQ(file->SetValue("z", "4"), ConfigFile::kWritten);
    EXPECT_EQ(Dump(*file), "<a>{x=1;new=v;x=again}<b>{y=3;z=4}");
    // Serialize ends every line with CR LF, although the input used LF.
    EXPECT_EQ(file->Serialize(), "section a {\r\n# keep\r\nx=1\r\nnew=v\r\nx=again\r\n}\r\n"
                                 "section b {\r\ny=3\r\nz=4\r\n}\r\n");
}

TEST_F(ConfigFileTest, EntryIndentIsWrittenInFrontOfNewEntries) {
    SectionSyntax syntax = DeviceListSyntax();
    // entryIndent is written only in front of new entries.
    syntax.entryIndent = "\t";
    auto file = OpenBytes("{\n}\n", syntax);
    EXPECT_TRUE(file->AddEntry("a", "1"));
    EXPECT_EQ(file->Serialize(), "{\r\n\ta=1\r\n}\r\n");
}

TEST_F(ConfigFileTest, ClearAddSectionAndSetValueWriteExactlyTheseLines) {
    WriteFile(PathOf(), "# old comment\r\n{\r\nname=old\r\n}\r\n");
    auto file = Open();
    // Clear drops every line, the comment included, so the cursor has no section until AddSection,
    // which leaves the cursor on the new section.
    file->Clear();
    EXPECT_FALSE(file->NextSection());
    EXPECT_TRUE(file->AddSection(""));
    EXPECT_EQ(file->SetValue("name", "pbx"), ConfigFile::kWritten);
    EXPECT_EQ(file->SetValue("address", "10.0.0.1"), ConfigFile::kWritten);
    EXPECT_EQ(file->SetValue("secure", "1"), ConfigFile::kWritten);
    file->Save();
    EXPECT_EQ(OnDisk(), "{\r\nname=pbx\r\naddress=10.0.0.1\r\nsecure=1\r\n}\r\n");
}

TEST_F(ConfigFileTest, DeviceListOfTwoDevicesHas26Lines) {
    const char* const keys[] = {"name",     "group",    "address", "secure", "port",    "sport",
                                "username", "password", "sel",     "descr",  "sendmail"};
    auto file = Open(true);
    file->Clear();
    for (int device = 0; device < 2; ++device) {
        ASSERT_TRUE(file->AddSection(""));
        for (const char* key : keys) {
            ASSERT_EQ(file->SetValue(key, "v"), ConfigFile::kWritten) << key;
        }
    }
    file->Save();
    const std::string disk = OnDisk();
    // Each section is the opening brace, eleven entries and the closing brace, 13 lines in all, so
    // two sections make 26.
    EXPECT_EQ(std::count(disk.begin(), disk.end(), '\n'), 26);
    // The first 17 bytes are the brace, the name entry and the start of the group entry, each line
    // ended by CR LF, so entries keep the order in which they were set.
    EXPECT_EQ(disk.substr(0, 17), "{\r\nname=v\r\ngroup=");
    // The reread file starts on the first section, so one NextSection reaches the second.
    auto reread = Open();
    EXPECT_EQ(reread->SectionCount(), 2U);
    EXPECT_TRUE(reread->NextSection());
    EXPECT_EQ(reread->FindValue("sendmail"), "v");
}

TEST_F(ConfigFileTest, AddSectionHeaders) {
    auto file = Open(true);
    EXPECT_TRUE(file->AddSection("office"));
    EXPECT_TRUE(file->AddSection(" dev"));
    EXPECT_TRUE(file->AddSection(""));
    // The cursor follows each added section, so it now names the unnamed one.
    EXPECT_EQ(file->CurrentSectionName(), "");
    // A named section is written as the keyword, the name as given and " {", so a leading blank
    // stays part of the name; an unnamed section gets a lone brace.
    EXPECT_EQ(file->Serialize(), "section office {\r\n}\r\nsection  dev {\r\n}\r\n{\r\n}\r\n");
    // Names that would not read back the same are refused.
    EXPECT_FALSE(file->AddSection("trailing "));
    EXPECT_FALSE(file->AddSection("two\nlines"));
    // "section " plus 1013 bytes plus " {" and LF make 1024 bytes, one over the 1023-byte line
    // limit.
    EXPECT_FALSE(file->AddSection(std::string(1013, 'n')));
    EXPECT_EQ(file->SectionCount(), 3U);

    SectionSyntax noKeyword = DeviceListSyntax();
    noKeyword.sectionKeyword.clear();
    auto plain = OpenBytes("", noKeyword);
    EXPECT_TRUE(plain->AddSection("lab"));
    EXPECT_FALSE(plain->AddSection("#hidden")); // would be a comment line
    EXPECT_FALSE(plain->AddSection("a=b"));     // the assign token before the brace
    // Without a keyword, the name itself opens the header line.
    EXPECT_EQ(plain->Serialize(), "lab {\r\n}\r\n");
}

TEST_F(ConfigFileTest, LinesBeyondTheLimitAreRefusedNotWritten) {
    auto file = Open(true);
    ASSERT_TRUE(file->AddSection(""));
    // "descr=" + value + LF: 1023 bytes take a value of 1016.
    EXPECT_EQ(MaxValueLength(file->Syntax(), "descr"), 1016U);
    // "too=" plus 1019 bytes plus LF make 1024 bytes, one over the limit, so nothing is written.
    EXPECT_EQ(file->SetValue("too", std::string(1019, 'x')), ConfigFile::kNotWritten);
    EXPECT_EQ(file->SetValue("descr", std::string(1016, 'x')), ConfigFile::kWritten);
    // Growing an existing line past the limit is refused too, and the line stays.
    EXPECT_EQ(file->SetValue("descr", std::string(1017, 'y')), ConfigFile::kNotWritten);
    EXPECT_EQ(file->FindValue("descr"), std::string(1016, 'x'));
    file->Save();
    // The reread confirms that the refused values never reached the disk.
    auto reread = Open();
    EXPECT_EQ(reread->FindValue("descr"), std::string(1016, 'x'));
    EXPECT_EQ(reread->FindValue("too"), std::nullopt);
}

TEST_F(ConfigFileTest, CanStoreEntry) {
    const SectionSyntax syntax = DeviceListSyntax();
    struct Case {
        const char* why;
        std::string key;
        std::string value;
        bool storable;
    };
    const Case cases[] = {
        {"plain", "descr", "main office", true},
        {"trailing blanks are dropped on reading, as the format always does", "descr", "x  ", true},
        {"assign token and braces in a value", "descr", "a=b {x}", true},
        {"longest value", "descr", std::string(1016, 'x'), true},
        {"one byte too long", "descr", std::string(1017, 'x'), false},
        {"line feed in a value", "descr", "two\nlines", false},
        {"NUL in a value", "descr", std::string("a\0b", 3), false},
        {"0x1A in a value", "descr", "a\x1A", false},
        {"assign token in a key", "a=b", "v", false},
        {"blank around a key", " descr", "v", false},
        {"key starting with the comment token", "#descr", "v", false},
    };
    for (const Case& c : cases) {
        // CanStoreEntry judges a key and a value without any document, and the writes below must
        // agree with its verdict.
        EXPECT_EQ(CanStoreEntry(syntax, c.key, c.value), c.storable) << c.why;
    }
    auto file = Open(true);
    ASSERT_TRUE(file->AddSection(""));
    EXPECT_EQ(file->SetValue("descr", "ok"), ConfigFile::kWritten);
    for (const Case& c : cases) {
        // Each refused entry must be refused by SetValue too. Writing the same value under descr
        // fails only when the value itself is at fault, and setting descr back to "ok" keeps a
        // single entry for the final check.
        if (!c.storable) {
            EXPECT_EQ(file->SetValue(c.key, c.value), ConfigFile::kNotWritten) << c.why;
            EXPECT_EQ(file->SetValue("descr", c.value),
                      c.key == "descr" ? ConfigFile::kNotWritten : ConfigFile::kWritten)
                << c.why;
            file->SetValue("descr", "ok");
        }
    }
    // None of the refused writes left a trace.
    EXPECT_EQ(Dump(*file), "<>{descr=ok}");
}

TEST_F(ConfigFileTest, HandMadeFileKeepsEveryUntouchedLine) {
    const std::string original = "# Workspace of the Berlin office\r\n"
                                 "\r\n"
                                 "   free text, no meaning   \r\n"
                                 "section office {\r\n"
                                 "   name = PBX 1   \r\n"
                                 "\taddress=10.0.0.1\r\n"
                                 "# a comment that ends in a brace }\r\n"
                                 "  port =  80\t \r\n"
                                 "not an entry\r\n"
                                 "}\r\n"
                                 "}\r\n"
                                 "{\r\n"
                                 "name=gw\r\n"
                                 "}\r\n";
    // The last line has no line end and is not written back on save, as the expected bytes show.
    WriteFile(PathOf(), original + "trailing bytes without a line end");
    auto file = Open();
    EXPECT_EQ(file->SetValue("port", "8080"), ConfigFile::kWritten);
    file->Save();
    std::string expected = original;
    const std::string oldLine = "  port =  80\t \r\n";
    // Only the port line changes, and within it only the value between the assign token and its
    // trailing blanks. Comments, free text, the stray closing brace and the non-entry line all
    // stay byte for byte.
    expected.replace(expected.find(oldLine), oldLine.size(), "  port =8080\t \r\n");
    EXPECT_EQ(OnDisk(), expected);
    // A second load and save without changes writes the same bytes again.
    Open()->Save();
    EXPECT_EQ(OnDisk(), expected);
}

TEST_F(ConfigFileTest, ADocumentMayBeSharedBetweenThreads) {
    auto file = Open(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Which section each write lands in is not checked here, only the final section count.
        threads.emplace_back([&file, t] {
            for (int i = 0; i < 200; ++i) {
                file->AddSection("");
                file->SetValue("thread", std::to_string(t));
                (void)file->FindValue("thread");
                (void)file->Serialize();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Four threads each making 200 AddSection calls give 800 sections, and a reread after saving
    // finds the same number.
    EXPECT_EQ(file->SectionCount(), 800U);
    file->Save();
    EXPECT_EQ(Open()->SectionCount(), 800U);
}

} // namespace
} // namespace zlk::test
