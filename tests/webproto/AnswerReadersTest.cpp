/*
 * Tests the readers that classify device answers fed in arbitrary pieces: SingleResultReader,
 * MessageStreamReader, LogoAnswerReader and BackupAnswerReader. Each test calls Feed for every
 * read, and Feed returns a running AnswerKind; Finish then gives the final verdict, and results or
 * messages are read afterwards. Table cases are replayed over every two-piece split and over
 * one-byte reads, so a verdict cannot depend on where the network cuts the body. Bounds such as
 * kMaxSingleResultAnswer, kKeptMessages and kMaxMessageLength come from the reader header.
 */
#include "webproto/AnswerReaders.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zlk {
namespace {

using namespace std::string_literals;

// Every way of cutting a body into two reads, plus one byte per read: a reader must decide the
// same whatever the network does.
std::vector<std::vector<std::string>> Splits(const std::string& body) {
    std::vector<std::vector<std::string>> splits;
    // A body of n bytes gives n+1 two-piece splits, including an empty first or last piece. For
    // example, "ab" gives {"","ab"}, {"a","b"} and {"ab",""}, and then {"a","b"} again as the
    // per-byte split.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        splits.push_back({body.substr(0, cut), body.substr(cut)});
    }
    std::vector<std::string> bytes;
    for (const char c : body) {
        bytes.emplace_back(1, c);
    }
    // An empty body adds an empty list of reads, so the reader then sees only Finish.
    splits.push_back(bytes);
    return splits;
}

// One single-result case: the whole body, the verdict expected from Finish, and the result text,
// which is checked only when that verdict is Result.
struct SingleCase {
    std::string body;
    AnswerKind kind;
    std::string result;
};

// The answer must start at byte 0 with the exact, case-sensitive prefix, and the result runs up to
// the next semicolon, with any later text ignored. Bodies with zero bytes use the s literal, which
// keeps the embedded zero that a plain char literal would end at.
const std::vector<SingleCase> kSingleCases = {
    {"centralized_management;Rebooting;", AnswerKind::Result, "Rebooting"},
    {"centralized_management;Rebooting;trailing text", AnswerKind::Result, "Rebooting"},
    {"centralized_management;Software version: 5.3.1 - b;", AnswerKind::Result,
     "Software version: 5.3.1 - b"},
    // After the prefix at least two characters must arrive.
    {"centralized_management;;", AnswerKind::NotSupported, ""},
    {"centralized_management;;x", AnswerKind::Result, ""},
    {"centralized_management;Rebooting", AnswerKind::NotSupported, ""},
    {"centralized_management", AnswerKind::NotSupported, ""},
    {"", AnswerKind::NotSupported, ""},
    {"<html>centralized_management;Rebooting;</html>", AnswerKind::NotSupported, ""},
    {"Centralized_management;Rebooting;", AnswerKind::NotSupported, ""},
    // A zero byte ends the text of its read.
    {"centralized_management;ab\0cd;ef;"s, AnswerKind::NotSupported, ""},
    {"centralized_management;ab;\0cd"s, AnswerKind::Result, "ab"},
};

// Replays each case over every split. The trace names the body and the number of reads, so a
// failure shows which split broke.
TEST(AnswerReadersTest, SingleResultDecidesTheSameForEverySplit) {
    for (const SingleCase& c : kSingleCases) {
        for (const auto& reads : Splits(c.body)) {
            SCOPED_TRACE(testing::Message()
                         << "body " << testing::PrintToString(c.body) << " reads " << reads.size());
            SingleResultReader reader;
            for (const std::string& read : reads) {
                reader.Feed(read);
            }
            EXPECT_EQ(reader.Finish(), c.kind);
            // The result text is compared only for cases expected to end in Result.
            if (c.kind == AnswerKind::Result) {
                EXPECT_EQ(reader.Result(), c.result);
            }
        }
    }
}

// Feed returns Pending while the answer is incomplete, and returns Result as soon as the closing
// semicolon arrives, before Finish is called.
TEST(AnswerReadersTest, SingleResultDecidesWithoutWaitingForTheEnd) {
    SingleResultReader reader;
    EXPECT_EQ(reader.Feed("centralized_manage"), AnswerKind::Pending);
    EXPECT_EQ(reader.Feed("ment;OK"), AnswerKind::Pending);
    // The semicolon after OK closes the result, so the verdict arrives with this read.
    EXPECT_EQ(reader.Feed(";"), AnswerKind::Result);
    // A body that does not open with the prefix is not the protocol, but only once it ended.
    SingleResultReader html;
    EXPECT_EQ(html.Feed("<!DOCTYPE html><html><body>login"), AnswerKind::Pending);
    EXPECT_EQ(html.Feed(std::string(5000, 'x')), AnswerKind::Pending);
    EXPECT_EQ(html.Finish(), AnswerKind::NotSupported);
}

// A device that never ends its answer: whether or not the body is in the protocol, the reader
// gives up past the bound instead of waiting for an end that may never come.
TEST(AnswerReadersTest, SingleResultGivesUpPastTheBound) {
    // An in-protocol opening and an HTML opening are each driven to exactly kMaxSingleResultAnswer
    // bytes, which must still be Pending.
    for (const std::string& opening : {"centralized_management;"s, "<html>"s}) {
        SCOPED_TRACE(opening);
        SingleResultReader reader;
        EXPECT_EQ(reader.Feed(opening), AnswerKind::Pending);
        // The rest is fed in 1000-byte chunks, with a shorter last chunk. For example, if the
        // bound were 2500 with the 23-byte prefix, the chunks would be 1000, 1000 and 477.
        const std::size_t rest = kMaxSingleResultAnswer - opening.size();
        for (std::size_t fed = 0; fed < rest; fed += 1000) {
            EXPECT_EQ(reader.Feed(std::string(std::min<std::size_t>(1000, rest - fed), 'x')),
                      AnswerKind::Pending);
        }
        // One byte past the bound gives NotSupported, and that verdict sticks even when a
        // well-formed answer follows.
        EXPECT_EQ(reader.Feed("x"), AnswerKind::NotSupported);
        EXPECT_EQ(reader.Feed("centralized_management;OK;"), AnswerKind::NotSupported);
    }
}

TEST(AnswerReadersTest, ZeroByteCutsOnlyItsOwnRead) {
    // The first read is 2047 bytes; a zero byte in it drops the rest of that read only.
    std::string body =
        "centralized_management;"s + std::string(10, 'a') + '\0' + std::string(2047 - 23 - 11, 'z');
    body += "b;";
    SingleResultReader reader;
    reader.Feed(body);
    EXPECT_EQ(reader.Finish(), AnswerKind::Result);
    EXPECT_EQ(reader.Result(), std::string(10, 'a') + "b");
}

// One stream case: the body, the verdict from Finish, and the messages expected, which are
// compared whatever the verdict.
struct StreamCase {
    std::string body;
    AnswerKind kind;
    std::vector<std::string> messages;
};

// A stream opens with the begin marker and two line feeds, and each message ends with a blank
// line. Only a properly separated end message gives StreamEnded, but messages completed before a
// missing end are still returned, while a message cut short is not.
const std::vector<StreamCase> kStreamCases = {
    {"centralized_management_begin\n\nChecking file\n\nRestoring\n\ncentralized_management_end\n\n",
     AnswerKind::StreamEnded,
     {"Checking file", "Restoring"}},
    {"centralized_management_begin\n\nChecking file\n\nRestoring\n\n",
     AnswerKind::NotSupported,
     {"Checking file", "Restoring"}},
    {"centralized_management_begin\n\nChecking file\n\nRestor",
     AnswerKind::NotSupported,
     {"Checking file"}},
    {"centralized_management_begin\n\ncentralized_management_end\n\n", AnswerKind::StreamEnded, {}},
    // The end message needs its separator too.
    {"centralized_management_begin\n\nA\n\ncentralized_management_end",
     AnswerKind::NotSupported,
     {"A"}},
    {"centralized_management_begin\n\n", AnswerKind::NotSupported, {}},
    {"centralized_management_begin\n", AnswerKind::NotSupported, {}},
    {"", AnswerKind::NotSupported, {}},
    {"<html>error</html>", AnswerKind::NotSupported, {}},
    // An empty message is a message.
    {"centralized_management_begin\n\n\n\ncentralized_management_end\n\n",
     AnswerKind::StreamEnded,
     {""}},
};

// Unlike the single-result test, this one compares messages for every case, NotSupported cases
// included.
TEST(AnswerReadersTest, MessageStreamReadsTheWholeBody) {
    for (const StreamCase& c : kStreamCases) {
        for (const auto& reads : Splits(c.body)) {
            SCOPED_TRACE(testing::PrintToString(c.body));
            MessageStreamReader reader;
            for (const std::string& read : reads) {
                reader.Feed(read);
            }
            EXPECT_EQ(reader.Finish(), c.kind);
            EXPECT_EQ(reader.Messages(), c.messages);
        }
    }
}

// "centralized_management_begin" is 28 bytes, so with its two line feeds it fills exactly the 30
// bytes in which the marker must open the answer.
const std::vector<StreamCase> kLogoCases = {
    {"centralized_management_begin\n\nSaving logo\n\nDone\n\ncentralized_management_end\n\n",
     AnswerKind::StreamEnded,
     {"Saving logo", "Done"}},
    // Bytes after the end message are never looked at.
    {"centralized_management_begin\n\nA\n\ncentralized_management_end\n\nB\n\n",
     AnswerKind::StreamEnded,
     {"A"}},
    {"centralized_management_begin\n\nA\n\nB", AnswerKind::NotSupported, {"A"}},
    // The marker must open the answer, with its two line feeds, within the first 30 bytes.
    {"centralized_management_beginXXA\n\ncentralized_management_end\n\n",
     AnswerKind::NotSupported,
     {}},
    {"xcentralized_management_begin\n\ncentralized_management_end\n\n",
     AnswerKind::NotSupported,
     {}},
    {"centralized_management_begin", AnswerKind::NotSupported, {}},
    {"", AnswerKind::NotSupported, {}},
};

// Collects messages with TakeMessages after every read and once more after Finish. Messages handed
// out early and late must together equal the case's list, in order.
TEST(AnswerReadersTest, LogoAnswerReportsMessagesAsTheyComplete) {
    for (const StreamCase& c : kLogoCases) {
        for (const auto& reads : Splits(c.body)) {
            SCOPED_TRACE(testing::PrintToString(c.body));
            LogoAnswerReader reader;
            std::vector<std::string> messages;
            for (const std::string& read : reads) {
                reader.Feed(read);
                for (std::string& message : reader.TakeMessages()) {
                    messages.push_back(std::move(message));
                }
            }
            EXPECT_EQ(reader.Finish(), c.kind);
            for (std::string& message : reader.TakeMessages()) {
                messages.push_back(std::move(message));
            }
            EXPECT_EQ(messages, c.messages);
        }
    }
}

// A message is handed out as soon as its blank-line separator arrives, with no need for Finish; a
// partial message yields nothing.
TEST(AnswerReadersTest, LogoMessageIsHandedOutBeforeTheBodyEnds) {
    LogoAnswerReader reader;
    EXPECT_EQ(reader.Feed("centralized_management_begin\n\nSaving"), AnswerKind::Pending);
    EXPECT_TRUE(reader.TakeMessages().empty());
    EXPECT_EQ(reader.Feed(" logo\n\n"), AnswerKind::Pending);
    EXPECT_EQ(reader.TakeMessages(), std::vector<std::string>{"Saving logo"});
}

// The file is every byte after kBackupMarker. Each Feed hands back, through its out parameter, the
// part of the read that belongs to the file, and the parts joined must equal the file exactly. The
// test tries an empty file and a 300-byte file that runs through byte values 0 to 255 and then 0
// to 43.
TEST(AnswerReadersTest, BackupFileIsEveryByteAfterTheMarker) {
    std::string content;
    for (int i = 0; i < 300; ++i) {
        content.push_back(static_cast<char>(i % 256)); // zero bytes, line feeds, anything
    }
    for (const std::string& file : {std::string(), content}) {
        const std::string body = std::string(kBackupMarker) + file;
        for (const auto& reads : Splits(body)) {
            BackupAnswerReader reader;
            std::string written;
            for (const std::string& read : reads) {
                std::string_view part;
                reader.Feed(read, part);
                // part is a string_view and owns nothing, so its bytes are appended to written
                // before the next Feed.
                written.append(part);
            }
            ASSERT_EQ(reader.Finish(), AnswerKind::Result);
            ASSERT_EQ(written, file);
        }
    }
}

// A cut-short marker, a marker whose last letter differs, an HTML page and an empty body must all
// give no file bytes and a NotSupported verdict.
TEST(AnswerReadersTest, BackupWithoutMarkerIsNotSupported) {
    for (const std::string body : {"centralized_management_begi", "<html><body>Error</body></html>",
                                   "centralized_management_begim and more", ""}) {
        BackupAnswerReader reader;
        std::string_view part;
        reader.Feed(body, part);
        EXPECT_TRUE(part.empty());
        EXPECT_EQ(reader.Finish(), AnswerKind::NotSupported) << body;
    }
}

// Feeds 1000 short messages, a 10000-byte message and the end message in 7-byte pieces. Each Feed
// must report true, the reader keeps only the last kKeptMessages, and the long message is cut to
// kMaxMessageLength bytes.
TEST(MessageStreamReaderTest, KeepsTheLastMessagesOfALongStream) {
    MessageStreamReader reader;
    std::string body(kStreamBeginMarker);
    for (int i = 0; i < 1000; ++i) {
        body += "step " + std::to_string(i) + "\n\n";
    }
    body += std::string(10000, 'z') + "\n\n" + std::string(kStreamEndMessage) + "\n\n";
    for (std::size_t at = 0; at < body.size(); at += 7) { // split anywhere
        ASSERT_TRUE(reader.Feed(std::string_view(body).substr(at, 7)));
    }
    EXPECT_EQ(reader.Finish(), AnswerKind::StreamEnded);
    const std::vector<std::string>& kept = reader.Messages();
    ASSERT_EQ(kept.size(), MessageStreamReader::kKeptMessages);
    // For example, if kKeptMessages were 100, the kept list would hold steps 901 to 999 and then
    // the z message, so its front would be "step " + (1000 - 100 + 1), which is "step 901".
    EXPECT_EQ(kept.front(), "step " + std::to_string(1000 - kept.size() + 1));
    EXPECT_EQ(kept.back(), std::string(MessageStreamReader::kMaxMessageLength, 'z'));
}

} // namespace
} // namespace zlk
