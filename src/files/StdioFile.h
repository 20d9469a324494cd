#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace zlk {

// A stdio stream opened for binary reading or writing and closed with the object. The names
// "stdin" and "stdout" (any case) stand for the process's standard streams, which are used
// as they are and never closed, so a tool can read a header from a pipe.
//
// Not thread-safe; one owner at a time (movable, not copyable).
class StdioFile {
public:
    enum class Mode { Read, Write };

    StdioFile() = default;
    // Opens `path`; Get() is null when that failed (errno says why).
    StdioFile(const std::string& path, Mode mode);
    ~StdioFile();
    StdioFile(StdioFile&& other) noexcept;
    StdioFile& operator=(StdioFile&& other) noexcept;
    StdioFile(const StdioFile&) = delete;
    StdioFile& operator=(const StdioFile&) = delete;

    [[nodiscard]] std::FILE* Get() const { return file_; }
    [[nodiscard]] bool IsOpen() const { return file_ != nullptr; }

    // Reads up to `size` bytes, as many as the stream holds; returns how many were read.
    std::size_t Read(void* buffer, std::size_t size);

    void Close();

private:
    std::FILE* file_ = nullptr;
    bool owned_ = false;
};

// The first `limit` bytes of the file at `path` (fewer when it is shorter), or nullopt when it
// cannot be opened or read. Plain files only: "stdin" here is a file of that name.
std::optional<std::string> ReadFileHead(const std::string& path, std::size_t limit);

} // namespace zlk
