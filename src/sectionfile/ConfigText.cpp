#include "sectionfile/ConfigText.h"

#include "sectionfile/SectionSyntax.h"

#include <cstring>
#include <utility>

namespace zlk {

ConfigLine ConfigLine::Borrow(std::string_view text) {
    ConfigLine line;
    line.data_ = text.data();
    line.length_ = static_cast<std::uint32_t>(text.size());
    line.capacity_ = line.length_;
    return line;
}

ConfigLine ConfigLine::Copy(std::string_view text) {
    ConfigLine line;
    line.capacity_ = static_cast<std::uint32_t>(text.size() + kSpare);
    line.own_ = std::make_unique_for_overwrite<char[]>(line.capacity_);
    std::memcpy(line.own_.get(), text.data(), text.size());
    line.data_ = line.own_.get();
    line.length_ = static_cast<std::uint32_t>(text.size());
    return line;
}

void ConfigLine::Replace(std::size_t offset, std::size_t count, std::string_view bytes) {
    const std::size_t tail = length_ - offset - count;
    const std::size_t newLength = length_ - count + bytes.size();
    if (own_ != nullptr && newLength <= capacity_) {
        char* text = own_.get();
        std::memmove(text + offset + bytes.size(), text + offset + count, tail);
        std::memcpy(text + offset, bytes.data(), bytes.size());
    } else {
        const std::size_t capacity = newLength + kSpare;
        auto moved = std::make_unique_for_overwrite<char[]>(capacity);
        std::memcpy(moved.get(), data_, offset);
        std::memcpy(moved.get() + offset, bytes.data(), bytes.size());
        std::memcpy(moved.get() + offset + bytes.size(), data_ + offset + count, tail);
        own_ = std::move(moved);
        data_ = own_.get();
        capacity_ = static_cast<std::uint32_t>(capacity);
    }
    length_ = static_cast<std::uint32_t>(newLength);
}

std::size_t ConfigText::Load(std::unique_ptr<char[]> bytes, std::size_t size) {
    Clear();
    char* const begin = bytes.get();
    const char* end = begin + size;
    // Text mode on the platform this format comes from: Ctrl-Z ends a text file, and the reader
    // works on zero-terminated text, so a NUL ends it too.
    if (const void* eof = std::memchr(begin, 0x1A, size); eof != nullptr) {
        end = static_cast<const char*>(eof);
    }
    if (const void* nul = std::memchr(begin, 0, end - begin); nul != nullptr) {
        end = static_cast<const char*>(nul);
    }
    std::size_t total = 0;
    char* position = begin;
    while (position < end) {
        auto* lineFeed = static_cast<char*>(std::memchr(position, '\n', end - position));
        if (lineFeed == nullptr) {
            break; // an unterminated last line is not part of the text
        }
        // Drop the CR of a CR LF without moving the text: the LF moves onto the CR's place and
        // the line ends there; the old LF byte is left between lines, belonging to none.
        char* last = lineFeed;
        if (lineFeed > position && lineFeed[-1] == '\r') {
            --last;
            *last = '\n';
        }
        const auto length = static_cast<std::size_t>(last - position) + 1;
        if (length > kMaxLineLength) {
            const std::size_t lineNumber = lines_.size() + 1;
            Clear();
            return lineNumber;
        }
        lines_.push_back(ConfigLine::Borrow({position, length}));
        total += length;
        position = lineFeed + 1;
    }
    buffer_ = std::move(bytes);
    totalLength_ = total;
    return 0;
}

void ConfigText::Insert(std::size_t position, ConfigLine line) {
    totalLength_ += line.Length();
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(position), std::move(line));
}

void ConfigText::Replace(std::size_t index, std::size_t offset, std::size_t count,
                         std::string_view bytes) {
    ConfigLine& line = lines_[index];
    totalLength_ = totalLength_ - line.Length();
    line.Replace(offset, count, bytes);
    totalLength_ += line.Length();
}

void ConfigText::Clear() {
    lines_.clear();
    buffer_.reset();
    totalLength_ = 0;
}

std::string ConfigText::Render() const {
    std::string out;
    out.reserve(totalLength_ + lines_.size());
    for (const ConfigLine& line : lines_) {
        const std::string_view text = line.Text();
        out.append(text.data(), text.size() - 1);
        out.append("\r\n", 2);
    }
    return out;
}

} // namespace zlk
