/*
 * Exercises the rotating log. LogManager writes through a LogStream into numbered generation files
 * derived from the given path, so zlk.log becomes zlk00.log, zlk01.log and so on. Each run begins
 * with a header block, and every line gets a stamp. Tests read the files back and split them on
 * the header regex and on CRLF line ends. They check stamp blanking, message length limits,
 * parameter checks, rotation order and its failure mode, thread safety and the global Log entry
 * point. Each test has its own TempDir, so no generation file carries over between tests.
 */
#include "log/LogManager.h"
#include "log/LogStream.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace zlk {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;

// The header block opens with CRLF, so one appended after earlier text starts on a fresh line. It
// closes with two CRLFs, leaving an empty line before the first message.
const std::regex kHeader(
    "\r\n------------------- Application Log Started At \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d "
    "-------------------\r\n\r\n");
// A full stamp is day, month, time and milliseconds, each followed by one character:
// 2+1+3+1+8+1+3+1 = 20, which is kStampWidth.
const std::regex kFullStamp("\\d\\d [A-Z][a-z]{2} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ");
// A blanked stamp replaces the 15 characters of day, month and time with blanks and keeps the
// milliseconds, so it is also 15+1+3+1 = 20 wide.
const std::regex kShortStamp(" {15}\\.\\d{3} ");
constexpr std::size_t kStampWidth = 20;
// These are the leading CRLF, 19 dashes, the 28-character title with its blanks, the 19-character
// time, one blank, 19 dashes and the two closing CRLFs: 92 bytes.
constexpr std::size_t kHeaderSize = 2 + 19 + 28 + 19 + 1 + 19 + 4; // see kHeader

// Counts non-overlapping header matches across the whole text, one for each header block written.
std::size_t CountHeaders(const std::string& text) {
    return static_cast<std::size_t>(std::distance(
        std::sregex_iterator(text.begin(), text.end(), kHeader), std::sregex_iterator()));
}

// The message lines of a log file, header blocks and the empty lines around them left out.
std::vector<std::string> MessageLines(const std::string& text) {
    // Headers go first, with the CRLFs around them, and then only CRLF-ended segments are kept. A
    // trailing piece without CRLF is not returned, and a stray leading CRLF would show up as an
    // empty line.
    std::string bare = std::regex_replace(text, kHeader, "");
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = bare.find("\r\n"); end != std::string::npos;
         start = end + 2, end = bare.find("\r\n", start)) {
        lines.push_back(bare.substr(start, end - start));
    }
    return lines;
}

class LogTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string logPath = dir / "zlk.log";
    std::string current = dir / "zlk00.log";
};

TEST_F(LogTest, OpeningWritesHeaderBlockIntoGenerationZero) {
    { LogManager log(logPath); }
    std::string text = ReadFile(current);
    // Opening alone writes exactly one header and no message line.
    ASSERT_EQ(text.size(), kHeaderSize);
    EXPECT_TRUE(std::regex_match(text, kHeader)) << text;
    // Only the generation-zero name is created, never the given path itself.
    EXPECT_FALSE(fs::exists(logPath));
}

TEST_F(LogTest, EachRunAppendsItsOwnHeader) {
    { LogManager(logPath).Log("first run"); }
    { LogManager(logPath).Log("second run"); }
    std::string text = ReadFile(current);
    // The second run appends to zlk00.log instead of truncating it, so both runs' headers and
    // lines remain.
    EXPECT_EQ(CountHeaders(text), 2u);
    EXPECT_EQ(MessageLines(text).size(), 2u);
}

TEST_F(LogTest, LinesCarryStampAndSameSecondBlanking) {
    {
        LogManager log(logPath);
        for (int i = 0; i < 200; ++i) {
            log.Log("message %d of %s", i, "run");
        }
    }
    std::vector<std::string> lines = MessageLines(ReadFile(current));
    ASSERT_EQ(lines.size(), 200u);
    // match_continuous anchors the stamp at the start of the line. The first line always has the
    // full stamp.
    EXPECT_TRUE(std::regex_search(lines[0], kFullStamp, std::regex_constants::match_continuous));
    std::size_t blanked = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        bool full = std::regex_search(line, kFullStamp, std::regex_constants::match_continuous);
        bool blank = std::regex_search(line, kShortStamp, std::regex_constants::match_continuous);
        ASSERT_TRUE(full || blank) << line;
        blanked += blank ? 1 : 0;
        // Whichever stamp a line has, the message starts 20 characters in and keeps the call
        // order.
        EXPECT_EQ(line.substr(kStampWidth), "message " + std::to_string(i) + " of run");
    }
    // 200 lines in well under a second apart from one boundary: most are blanked.
    EXPECT_GE(blanked, 100u);
}

TEST_F(LogTest, EmptyAndOverlongMessagesAreDropped) {
    {
        // Together these show a formatting buffer of 8172 bytes. An empty message gives no line,
        // and a message that does not fit is dropped whole rather than cut.
        LogManager log(logPath);
        log.Log("%s", "");
        log.Log("%s", std::string(8172, 'x').c_str()); // one byte more than fits with its NUL
        log.Log("%s", std::string(8171, 'y').c_str()); // fits exactly
    }
    std::vector<std::string> lines = MessageLines(ReadFile(current));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(kStampWidth), std::string(8171, 'y'));
}

TEST_F(LogTest, MissingFoldersAreCreated) {
    // Three folder levels that do not exist yet must be made before generation zero can open
    // inside the innermost one.
    std::string deep = dir / "a/b/c/zlk.log";
    { LogManager(deep).Log("deep"); }
    EXPECT_EQ(MessageLines(ReadFile(dir / "a/b/c/zlk00.log")).size(), 1u);
}

TEST_F(LogTest, GenerationDigitsGoBeforeLastDotOfFileName) {
    struct Case {
        std::string given;
        std::string generation3;
    };
    // The two digits go before the last dot of the file name only. A name with no dot gets them at
    // its end, and a dot in a folder name is ignored.
    for (const auto& [given, expected] :
         {Case{"zlk.log", "zlk03.log"}, Case{"log", "log03"}, Case{"my.dir/log", "my.dir/log03"},
          Case{"a.b.txt", "a.b03.txt"}}) {
        fs::create_directories(fs::path(dir / given).parent_path());
        // The 1024-byte maximum size and 10 generations are the values the parameter test below
        // accepts as valid.
        LogStream stream(dir / given, true, 1024, 10);
        EXPECT_EQ(stream.GenerationPath(3), dir / expected);
        // Constructing the stream alone creates generation zero.
        EXPECT_TRUE(fs::exists(stream.GenerationPath(0))) << given;
    }
}

TEST_F(LogTest, UnwritableFolderDropsEverythingSilently) {
    // A plain file where a folder is needed makes it impossible to create plainfile/sub.
    test::WriteFile(dir / "plainfile", "not a folder");
    LogManager log(dir / "plainfile/sub/zlk.log");
    log.Log("lost %d", 1);
    // Later logging is dropped without error, and no folder or file is left behind.
    EXPECT_FALSE(log.Stream().HasFile());
    EXPECT_FALSE(fs::exists(dir / "plainfile/sub"));
}

TEST_F(LogTest, InvalidParametersLeaveStreamWithoutFile) {
    struct Case {
        std::string path;
        std::uint64_t maxSize;
        int generations;
    };
    for (const auto& [path, maxSize, generations] :
         {Case{"", 4096, 10}, Case{dir / std::string(258, 'p'), 4096, 10}, Case{logPath, 1023, 10},
          Case{logPath, 4096, 0}, Case{logPath, 4096, 101}}) {
        LogStream stream(path, true, maxSize, generations);
        stream.Write("dropped");
        EXPECT_FALSE(stream.HasFile()) << path.size() << " " << maxSize << " " << generations;
    }
    // No rejected stream creates anything in the folder.
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST_F(LogTest, RotationBoundaryPutsLineEndIntoNewFile) {
    // This is the room left in generation zero after its header and the first line's stamp. The
    // lines below must fill the file to exactly kMaxFileSize.
    std::string message(LogManager::kMaxFileSize - kHeaderSize - kStampWidth, 'm');
    {
        LogManager log(logPath);
        // Lines of at most 8171 bytes: fill the file to exactly the limit with the last line's
        // text.
        std::size_t room = message.size();
        // Each full line takes 20 + 8171 + 2 = 8193 bytes. After the loop, the z line's stamp and
        // text end exactly at the limit, so only its CRLF is left over.
        while (room > 8171 + kStampWidth + 2) {
            log.Log("%s", std::string(8171, 'f').c_str());
            room -= 8171 + kStampWidth + 2;
        }
        log.Log("%s", std::string(room, 'z').c_str());
        // This line is written after the limit is reached, so it belongs in the new generation
        // zero.
        log.Log("after");
    }
    std::string old = ReadFile(dir / "zlk01.log");
    EXPECT_EQ(old.size(), LogManager::kMaxFileSize);
    EXPECT_EQ(old.back(), 'z') << "the old file ends without its line end";
    std::string fresh = ReadFile(current);
    std::smatch header;
    ASSERT_TRUE(std::regex_search(fresh, header, kHeader, std::regex_constants::match_continuous));
    EXPECT_EQ(fresh.substr(header.length(), 2), "\r\n") << "the line end follows the header";
    EXPECT_EQ(MessageLines(fresh.substr(header.length() + 2)).back().substr(kStampWidth), "after");
}

TEST_F(LogTest, OversizedFileAtStartRotatesBeforeWriting) {
    // The leftover generation zero is already exactly at the limit and has no header. Opening must
    // move it aside untouched, leaving a new generation zero of two header blocks, 2 * 92 bytes.
    test::WriteFile(current, std::string(LogManager::kMaxFileSize, 'o'));
    { LogManager log(logPath); }
    EXPECT_EQ(ReadFile(dir / "zlk01.log"), std::string(LogManager::kMaxFileSize, 'o'));
    std::string fresh = ReadFile(current);
    EXPECT_EQ(CountHeaders(fresh), 2u);
    EXPECT_EQ(fresh.size(), 2 * kHeaderSize);
}

TEST_F(LogTest, KeepsTenGenerationsAndDropsTheOldest) {
    // With 10 generations the kept names are zlk00.log to zlk09.log.
    LogStream stream(logPath, true, 1024, 10);
    stream.Write("FIRST-FILE-MARKER");
    std::string block(1100, 'b');
    for (int i = 0; i < 10; ++i) {
        stream.Write(block); // every write starts a new file, since each file passes the limit
    }
    // After ten rotations the first file has moved down to the last kept name, generation 9.
    EXPECT_NE(ReadFile(stream.GenerationPath(9)).find("FIRST-FILE-MARKER"), std::string::npos);
    // One more rotation pushes that file past generation 9, where it is removed rather than
    // renamed to zlk10.log.
    stream.Write(block);
    for (int k = 0; k < 10; ++k) {
        EXPECT_TRUE(fs::exists(stream.GenerationPath(k))) << k;
        EXPECT_EQ(ReadFile(stream.GenerationPath(k)).find("FIRST-FILE-MARKER"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir / "zlk10.log"));
    // Exactly ten entries remain in the folder, one per generation.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 10);
}

TEST_F(LogTest, FailedRenameOfGenerationZeroDoesNotRotateEndlessly) {
    LogStream probe(logPath, true, 1024, 10);
    // Non-empty folders in the way of every older generation: no rename or delete can succeed.
    for (int k = 1; k < 10; ++k) {
        fs::create_directories(fs::path(probe.GenerationPath(k)) / "blocker");
    }
    std::string line(100, 'r');
    for (int i = 0; i < 40; ++i) {
        probe.Write(line); // 4,000 bytes into a 1,024-byte log
    }
    // Flushing makes sure all 40 lines are in the file before it is read.
    probe.Flush();
    std::string text = ReadFile(current);
    // Writing goes on into the oversized file, with one rotation attempt per maximum size.
    EXPECT_EQ(text.size() - CountHeaders(text) * kHeaderSize, 40 * line.size());
    // 4,000 bytes against a 1,024-byte limit leave room for the opening header and one per
    // rotation attempt, about four, so more than five headers would mean repeated attempts.
    EXPECT_LE(CountHeaders(text), 5u);
    EXPECT_TRUE(probe.HasFile());
}

TEST_F(LogTest, ConcurrentThreadsNeverInterleaveLines) {
    // Each thread writes its own letter repeated t*50+10 times, 10 to 360 letters. A torn or mixed
    // line then fails either the regex or the length check.
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    {
        LogManager log(logPath);
        // The threads are declared after the manager, so the jthreads are destroyed and joined
        // first, while the manager and its file still exist.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&log, t] {
                for (int i = 0; i < kLines; ++i) {
                    log.Log("thread %d line %d %s", t, i,
                            std::string(static_cast<std::size_t>(t * 50 + 10),
                                        static_cast<char>('a' + t))
                                .c_str());
                }
            });
        }
    }
    std::vector<std::string> lines = MessageLines(ReadFile(current));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    // The next expected line number for each thread: one thread's lines must keep their order,
    // while threads may interleave line by line.
    std::vector<int> next(kThreads, 0);
    const std::regex shape("thread (\\d) line (\\d+) ([a-z]+)");
    for (const std::string& line : lines) {
        std::smatch m;
        std::string text = line.substr(kStampWidth);
        ASSERT_TRUE(std::regex_match(text, m, shape)) << line;
        int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[static_cast<std::size_t>(t)]++);
        EXPECT_EQ(m[3].str(),
                  std::string(static_cast<std::size_t>(t * 50 + 10), static_cast<char>('a' + t)));
    }
}

TEST_F(LogTest, GlobalLogGoesToInstalledManagerOrNowhere) {
    ::Log("before install %d", 1);
    {
        LogManager log(logPath);
        InstallLogManager(&log);
        ::Log("installed %s", "yes");
        // Uninstalling happens before the manager is destroyed, so the following call is dropped
        // again rather than reaching a destroyed object.
        InstallLogManager(nullptr);
        ::Log("after install");
    }
    std::vector<std::string> lines = MessageLines(ReadFile(current));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(kStampWidth), "installed yes");
}

} // namespace
} // namespace zlk
