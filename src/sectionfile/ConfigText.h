#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zlk {

// One line of a section file, line feed included. A line read from the file points into the
// document's text buffer and owns nothing; a line that is added or changed gets its own buffer
// with spare room, so that small later growth stays in place. Either way, every line holds
// exactly one line feed, as its last byte.
class ConfigLine {
public:
    // A line that borrows `text`; the caller keeps the bytes alive and unchanged.
    static ConfigLine Borrow(std::string_view text);
    // A line with its own copy of `text`.
    static ConfigLine Copy(std::string_view text);

    [[nodiscard]] std::string_view Text() const { return {data_, length_}; }
    [[nodiscard]] std::size_t Length() const { return length_; }
    [[nodiscard]] bool OwnsStorage() const { return own_ != nullptr; }

    // Replaces `count` bytes at `offset` by `bytes`. A borrowed line, or one whose buffer is too
    // small, first moves into a new own buffer with 32 bytes of spare room.
    void Replace(std::size_t offset, std::size_t count, std::string_view bytes);

private:
    static constexpr std::size_t kSpare = 32;

    const char* data_ = nullptr;
    std::uint32_t length_ = 0;
    std::uint32_t capacity_ = 0; // of own_; equals length_ for a borrowed line
    std::unique_ptr<char[]> own_;
};

// The text of a document: its lines in order, their total length, and the one buffer into which
// the file was read. Not thread-safe; the owning document serialises access.
class ConfigText {
public:
    // Takes the bytes of a file as read from disk and applies the text-mode conventions in
    // place: a CR directly before an LF is dropped, a 0x1A or NUL byte ends the text, and the
    // bytes after the last LF are no line. Splits what remains into lines. Returns 0, or the
    // 1-based number of the first line of more than kMaxLineLength bytes (the text is then empty).
    std::size_t Load(std::unique_ptr<char[]> bytes, std::size_t size);

    [[nodiscard]] const std::vector<ConfigLine>& Lines() const { return lines_; }
    [[nodiscard]] std::string_view Line(std::size_t index) const { return lines_[index].Text(); }
    [[nodiscard]] std::size_t LineCount() const { return lines_.size(); }
    // Bytes of all lines, each line feed counted once (as in memory, not as on disk).
    [[nodiscard]] std::size_t TotalLength() const { return totalLength_; }

    void Insert(std::size_t position, ConfigLine line);
    void Append(ConfigLine line) { Insert(lines_.size(), std::move(line)); }
    void Replace(std::size_t index, std::size_t offset, std::size_t count, std::string_view bytes);
    void Clear();

    // The bytes for the disk: every line in order, each line feed written as CR LF.
    [[nodiscard]] std::string Render() const;

private:
    std::unique_ptr<char[]> buffer_;
    std::vector<ConfigLine> lines_;
    std::size_t totalLength_ = 0;
};

} // namespace zlk
