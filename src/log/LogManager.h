#pragma once

#include "log/LogStream.h"

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zlk {

// The front end of the log: stamps each message with the local time to the millisecond and
// writes it as one line ("07 Dec 14:05:09.042 text\r\n"); a message in the same second as the
// last fully stamped one shows only ".042 " at the stamp's columns. Every line is flushed.
//
// Thread-safe: the whole of Log runs under the manager's mutex, so lines never interleave.
// Logging allocates nothing: the line is built in one buffer made at construction.
class LogManager {
public:
    static constexpr std::uint64_t kMaxFileSize = 1048576;
    static constexpr int kGenerations = 10;
    static constexpr std::size_t kBufferSize = 8192;

    explicit LogManager(std::string_view path);
    virtual ~LogManager();
    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;
    LogManager(LogManager&&) = delete;
    LogManager& operator=(LogManager&&) = delete;

    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    [[nodiscard]] const LogStream& Stream() const { return *stream_; }

private:
    std::mutex mutex_;
    std::unique_ptr<LogStream> stream_;
    std::unique_ptr<char[]> buffer_;
    std::int64_t lastStampSecond_ = 0;
    std::size_t stampLength_ = 0;
};

// The process-wide log: `Log` goes to the installed manager, or nowhere when none is.
// The installer keeps the manager alive until it installs nullptr again.
void InstallLogManager(LogManager* manager);

} // namespace zlk

// The application's printf-style log call; the manager adds the stamp and the line end.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
