/*
 * Wraps a stdio stream that closes itself, with the standard streams borrowed rather than owned,
 * and reads a bounded prefix of a file into a string for callers that need only a header.
 */
#include "files/StdioFile.h"

#include <memory>
#include <strings.h>
#include <utility>

namespace zlk {

StdioFile::StdioFile(const std::string& path, Mode mode) {
    if (::strcasecmp(path.c_str(), "stdin") == 0) {
        file_ = stdin;
        return;
    }
    if (::strcasecmp(path.c_str(), "stdout") == 0) {
        file_ = stdout;
        return;
    }
    file_ = std::fopen(path.c_str(), mode == Mode::Read ? "rb" : "wb");
    // owned_ records that this object opened the stream, which is how Close and the destructor
    // tell an fopen result apart from stdin or stdout.
    owned_ = file_ != nullptr;
}

StdioFile::~StdioFile() {
    Close();
}

StdioFile::StdioFile(StdioFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), owned_(std::exchange(other.owned_, false)) {}

StdioFile& StdioFile::operator=(StdioFile&& other) noexcept {
    if (this != &other) {
        // The current stream is closed before the other's is taken over, so assigning over an open
        // file releases it; the source is left empty and unowned.
        Close();
        file_ = std::exchange(other.file_, nullptr);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

std::size_t StdioFile::Read(void* buffer, std::size_t size) {
    if (file_ == nullptr || size == 0) {
        return 0;
    }
    return std::fread(buffer, 1, size, file_);
}

void StdioFile::Close() {
    if (owned_ && file_ != nullptr) {
        std::fclose(file_);
    }
    file_ = nullptr;
    owned_ = false;
}

std::optional<std::string> ReadFileHead(const std::string& path, std::size_t limit) {
    auto closer = [](std::FILE* f) { std::fclose(f); };
    std::unique_ptr<std::FILE, decltype(closer)> file(std::fopen(path.c_str(), "rb"), closer);
    if (!file) {
        return std::nullopt;
    }
    std::string head(limit, '\0');
    std::size_t size = std::fread(head.data(), 1, limit, file.get());
    // A short count alone is normal at end of file, so a 10-byte file read with limit 512 yields a
    // 10-byte string; only the stream's error flag marks failure.
    if (size < limit && std::ferror(file.get()) != 0) {
        return std::nullopt; // a folder opens but cannot be read
    }
    head.resize(size);
    return head;
}

} // namespace zlk
