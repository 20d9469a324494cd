#pragma once

// Readers of the device's answers in the "centralized_management" text protocol. Each is fed
// the body as it arrives, in chunks of any size, and decides the same way however the body
// is split. Pure: no I/O, no reporting; the exchange reports what they found.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zlk {

inline constexpr std::string_view kSingleResultPrefix = "centralized_management;";
inline constexpr std::string_view kStreamBeginMarker = "centralized_management_begin\n\n";
inline constexpr std::string_view kStreamEndMessage = "centralized_management_end";
inline constexpr std::string_view kMessageSeparator = "\n\n";
inline constexpr std::string_view kBackupMarker = "centralized_management_begin";

// A single result is a few words: an answer still without its end past this many bytes is not
// one (and must not make the reader grow with whatever the device sends).
inline constexpr std::size_t kMaxSingleResultAnswer = std::size_t{64} * 1024;
// A message stream's answer is a few messages; one past this size is not one either.
inline constexpr std::size_t kMaxMessageStreamAnswer = std::size_t{16} * 1024 * 1024;

enum class AnswerKind {
    Pending,      // needs more of the body
    Result,       // single result found
    NotSupported, // not in the expected protocol, or a stream without its end
    StreamEnded,  // the end message arrived
};

// "centralized_management;<result>;": the prefix must open the body; the result runs to the
// next ";" and at least two characters must follow the prefix. Text is read in 2047-byte
// reads, each cut at its first zero byte. A body that does not open with the prefix stays
// Pending until Finish(): it is "Not supported" once it was read to its end. Any answer, ours
// or not, past kMaxSingleResultAnswer bytes without its result is NotSupported at once.
class SingleResultReader {
public:
    static constexpr std::size_t kReadSize = 2047;

    // Returns the state after these bytes; once it is not Pending, further bytes are ignored.
    AnswerKind Feed(std::string_view chunk);
    // The body ended.
    AnswerKind Finish();
    [[nodiscard]] AnswerKind State() const { return state_; }
    [[nodiscard]] const std::string& Result() const { return result_; }

private:
    void Evaluate();

    AnswerKind state_ = AnswerKind::Pending;
    std::string text_;
    bool prefixFound_ = false;
    bool foreign_ = false;   // the body does not open with the prefix
    std::size_t offset_ = 0; // body bytes seen, to place the read boundaries
    bool cutInRead_ = false; // a zero byte ended the current read
    std::string result_;
};

// The body is read as: the begin marker somewhere in it, the first 30 bytes dropped, then
// messages each ended by two line feeds up to the end message. It is read as it arrives and
// keeps only what it needs, so its memory stays flat whatever the device sends: the last
// kKeptMessages messages, each cut at kMaxMessageLength bytes.
class MessageStreamReader {
public:
    static constexpr std::size_t kKeptMessages = 64;
    static constexpr std::size_t kMaxMessageLength = 4096;

    // False once the body is past kMaxMessageStreamAnswer: Finish then says NotSupported.
    bool Feed(std::string_view chunk);
    // Decides: StreamEnded or NotSupported; Messages() holds the messages to report, in order
    // (also for a stream that stopped without its end).
    AnswerKind Finish();
    [[nodiscard]] const std::vector<std::string>& Messages() const { return messages_; }

private:
    void FeedMessageByte(char c);

    std::size_t seen_ = 0;   // body bytes fed
    std::string markerTail_; // the last bytes, while the begin marker has not been seen
    bool markerFound_ = false;
    bool ended_ = false; // the end message arrived
    bool lastWasLineFeed_ = false;
    std::string current_; // the message being read
    std::vector<std::string> messages_;
};

// The company details answer: the first 30 bytes must be the begin marker with its two line
// feeds; messages are handed out as soon as they are complete, until the end message.
class LogoAnswerReader {
public:
    AnswerKind Feed(std::string_view chunk);
    AnswerKind Finish(); // the body ended: NotSupported unless decided before
    // Messages completed since the last call, in order.
    std::vector<std::string> TakeMessages();
    [[nodiscard]] AnswerKind State() const { return state_; }

private:
    AnswerKind state_ = AnswerKind::Pending;
    std::string head_; // the first 30 bytes
    std::string text_;
    std::vector<std::string> ready_;
};

// The backup answer: "centralized_management_begin" (28 bytes), then the file's bytes.
class BackupAnswerReader {
public:
    // Pending while the marker is incomplete; Result once it matched, with `content` set to
    // the file bytes of this chunk (possibly empty); NotSupported when it did not match.
    AnswerKind Feed(std::string_view chunk, std::string_view& content);
    AnswerKind Finish(); // body ended before the marker was complete: NotSupported
    [[nodiscard]] AnswerKind State() const { return state_; }

private:
    AnswerKind state_ = AnswerKind::Pending;
    std::string head_;
};

} // namespace zlk
