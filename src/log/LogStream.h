#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zlk {

// The rotating log file. Appends text to generation 00 of the log ("zlk.log" becomes
// "zlk00.log"), and when that file has reached the maximum size renames every generation
// one step older (dropping the oldest) and starts a new file with a header block.
//
// Thread-safe: Write and Flush serialise on the stream's own mutex. Never throws and never
// reports its own failures: a stream that cannot open its file drops everything written.
class LogStream {
public:
    LogStream(std::string_view path, bool append, std::uint64_t maxSize, int generations);
    virtual ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;
    LogStream(LogStream&&) = delete;
    LogStream& operator=(LogStream&&) = delete;

    void Write(std::string_view text);
    void Flush();

    // Path of generation `k` of this log ("…/zlk03.log" for k = 3).
    [[nodiscard]] std::string GenerationPath(int k) const;
    [[nodiscard]] bool HasFile() const;

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    void WriteLocked(std::string_view text);
    void OpenCurrentLocked();
    void RotateLocked();
    void WriteHeaderLocked();

    mutable std::mutex mutex_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::uint64_t size_ = 0;
    // Size at which the next rotation is tried. Normally the maximum size; when a rotation
    // could not move generation 00 away, one maximum size further on, so that a stuck rename
    // costs one attempt per maximum size written instead of one per write.
    std::uint64_t rotateAt_ = 0;
    std::uint64_t maxSize_ = 0;
    int generations_ = 0;
    std::string stem_;   // path up to the generation digits
    std::string suffix_; // the rest, from the last dot of the file name
};

} // namespace zlk
