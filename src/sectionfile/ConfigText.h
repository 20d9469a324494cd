#pragma once

#include "sectionfile/TextScanner.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zlk {

// One line of a section file, line feed included: where its bytes are and how many. A line
// read from the file lies in the text buffer at offset `start`; a line that was added or
// changed has a buffer of its own, number `start` of the ConfigText's own buffers. Every line
// holds exactly one line feed, its last byte. Eight bytes, so that the line list of a large
// file stays small.
struct ConfigLine {
    std::uint32_t start = 0;
    std::uint16_t length = 0;
    std::uint16_t owned = 0; // 1 when `start` numbers an own buffer
};

// The text of a document: its lines in order, their total length, the one buffer into which
// the file was read and the buffers of the lines that were added or changed. A changed line
// gets 32 bytes of spare room, so that small later growth stays in place. Not thread-safe; the
// owning document serialises access.
class ConfigText {
public:
    // Files larger than this cannot be read: line positions are 32-bit.
    static constexpr std::size_t kMaxSize = (std::size_t{1} << 32U) - 1;

    struct LoadResult {
        int error = 0;            // errno of a failed read
        std::size_t longLine = 0; // 1-based number of the first line over kMaxLineLength
    };

    // Reads a file of `size` bytes into one new buffer through read(char* into, std::size_t
    // most) -> ssize_t (negative with errno on failure, 0 at the end), and applies the text-mode
    // conventions in place as it goes (see sectionfile_detail::LineScanner): a CR directly
    // before an LF is dropped, a 0x1A or NUL byte ends the text, the bytes after the last LF
    // are no line. Keeps every line and calls onLine(index, line, assign) for it, `assign`
    // being the position of the first `assignByte` in the line (kNoAssign when absent or when
    // assignByte is -1). Each part is scanned right after it was read, while it is in the cache.
    // On failure the text is empty.
    template <typename Read, typename OnLine>
    LoadResult Load(std::size_t size, Read&& read, int assignByte, OnLine&& onLine);

    [[nodiscard]] std::string_view Line(std::size_t index) const {
        const ConfigLine& line = lines_[index];
        const char* data =
            line.owned != 0 ? ownBuffers_[line.start].bytes.get() : buffer_.get() + line.start;
        return {data, line.length};
    }
    [[nodiscard]] bool OwnsStorage(std::size_t index) const { return lines_[index].owned != 0; }
    [[nodiscard]] std::size_t LineCount() const { return lines_.size(); }
    // Bytes of all lines, each line feed counted once (as in memory, not as on disk).
    [[nodiscard]] std::size_t TotalLength() const { return totalLength_; }

    // Inserts a copy of `text` (one whole line) before the line at `position`.
    void InsertCopy(std::size_t position, std::string_view text);
    void AppendCopy(std::string_view text) { InsertCopy(lines_.size(), text); }
    // Replaces `count` bytes at `offset` in one line by `bytes`; the line moves into a buffer
    // of its own first when it has none or when its buffer is too small.
    void Replace(std::size_t index, std::size_t offset, std::size_t count, std::string_view bytes);
    void Clear();

    // The bytes for the disk: every line in order, each line feed written as CR LF.
    [[nodiscard]] std::string Render() const;

private:
    static constexpr std::size_t kSpare = 32;
    // Read and scanned in parts that stay in the processor's cache between the two.
    static constexpr std::size_t kReadPart = std::size_t{128} << 10U;

    struct OwnBuffer {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
    };
    void AdoptOwnBuffer(ConfigLine& line, std::unique_ptr<char[]> bytes, std::size_t capacity);

    std::unique_ptr<char[]> buffer_;
    std::vector<ConfigLine> lines_;
    std::vector<OwnBuffer> ownBuffers_;
    std::size_t totalLength_ = 0;
};

template <typename Read, typename OnLine>
ConfigText::LoadResult ConfigText::Load(std::size_t size, Read&& read, int assignByte,
                                        OnLine&& onLine) {
    Clear();
    LoadResult result;
    if (size > kMaxSize) {
        result.error = EFBIG;
        return result;
    }
    buffer_ = std::make_unique_for_overwrite<char[]>(size + 1);
    // Lines of the files this format holds run to a few dozen bytes; reserving for short
    // lines saves regrowing the list, and pages never touched cost nothing.
    lines_.reserve(size / 16 + 16);
    sectionfile_detail::LineScanner scanner(buffer_.get(), assignByte);
    std::size_t total = 0;
    auto keepLine = [&](std::string_view line, std::size_t assign) {
        const std::size_t index = lines_.size();
        lines_.push_back({static_cast<std::uint32_t>(line.data() - buffer_.get()),
                          static_cast<std::uint16_t>(line.size()), 0});
        total += line.size();
        onLine(index, line, assign);
    };
    std::size_t got = 0;
    bool more = true;
    while (more && got < size) {
        const auto n = read(buffer_.get() + got, std::min(kReadPart, size - got));
        if (n < 0) {
            result.error = errno;
            Clear();
            return result;
        }
        if (n == 0) {
            break; // the file shrank meanwhile; take what is there
        }
        got += static_cast<std::size_t>(n);
        more = scanner.Scan(got, false, keepLine);
    }
    if (more) {
        scanner.Scan(got, true, keepLine);
    }
    if (scanner.LongLine() != 0) {
        result.longLine = scanner.LongLine();
        Clear();
        return result;
    }
    totalLength_ = total;
    return result;
}

} // namespace zlk
