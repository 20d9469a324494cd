/*
 * Implements the editing side of ConfigText. Lines read from the file point into the load buffer;
 * InsertCopy and Replace give a line a buffer of its own in ownBuffers_, numbered by the line's
 * `start`, with kSpare bytes of room. AdoptOwnBuffer is the one place that hands out such buffers.
 * Every edit keeps totalLength_ equal to the sum of the line lengths, and Render turns each line's
 * last byte into CR LF.
 */
#include "sectionfile/ConfigText.h"

#include <cstring>
#include <utility>

namespace zlk {

void ConfigText::AdoptOwnBuffer(ConfigLine& line, std::unique_ptr<char[]> bytes,
                                std::size_t capacity) {
    if (line.owned == 0) {
        // The new buffer's number is the list size before the push_back, so `start` switches from
        // a load-buffer offset to an own-buffer index.
        line.start = static_cast<std::uint32_t>(ownBuffers_.size());
        line.owned = 1;
        ownBuffers_.push_back({std::move(bytes), capacity});
    } else {
        ownBuffers_[line.start] = {std::move(bytes), capacity}; // frees the old one
    }
}

void ConfigText::InsertCopy(std::size_t position, std::string_view text) {
    auto bytes = std::make_unique_for_overwrite<char[]>(text.size() + kSpare);
    std::memcpy(bytes.get(), text.data(), text.size());
    ConfigLine line;
    line.length = static_cast<std::uint16_t>(text.size());
    AdoptOwnBuffer(line, std::move(bytes), text.size() + kSpare);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(position), line);
    totalLength_ += text.size();
}

void ConfigText::Replace(std::size_t index, std::size_t offset, std::size_t count,
                         std::string_view bytes) {
    const std::string_view old = Line(index);
    ConfigLine& line = lines_[index];
    const std::size_t tail = old.size() - offset - count;
    const std::size_t newLength = old.size() - count + bytes.size();
    // The line stays in place when its buffer fits. Example: a 10-byte line with capacity 42,
    // where 3 bytes at offset 2 become 5: newLength is 12, which fits, and the 5-byte tail moves
    // from offset 5 to 7.
    if (line.owned != 0 && newLength <= ownBuffers_[line.start].capacity) {
        char* text = ownBuffers_[line.start].bytes.get();
        // memmove, because the tail's old and new places can overlap. It must run before the
        // memcpy, or growing text would overwrite the tail.
        std::memmove(text + offset + bytes.size(), text + offset + count, tail);
        std::memcpy(text + offset, bytes.data(), bytes.size());
    } else {
        auto moved = std::make_unique_for_overwrite<char[]>(newLength + kSpare);
        std::memcpy(moved.get(), old.data(), offset);
        std::memcpy(moved.get() + offset, bytes.data(), bytes.size());
        std::memcpy(moved.get() + offset + bytes.size(), old.data() + offset + count, tail);
        AdoptOwnBuffer(line, std::move(moved), newLength + kSpare);
    }
    totalLength_ = totalLength_ - old.size() + newLength;
    line.length = static_cast<std::uint16_t>(newLength);
}

void ConfigText::Clear() {
    lines_.clear();
    ownBuffers_.clear();
    buffer_.reset();
    totalLength_ = 0;
}

std::string ConfigText::Render() const {
    std::string out;
    // One extra byte per line, since each line feed becomes CR LF.
    out.reserve(totalLength_ + lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const std::string_view line = Line(i);
        out.append(line.data(), line.size() - 1);
        out.append("\r\n", 2);
    }
    return out;
}

} // namespace zlk
