/*
 * Builds each log line in the manager's preallocated buffer under its mutex: a date stamp, or a
 * blanked one within the same second, then milliseconds, then the formatted message. The line goes
 * to the LogStream with CRLF and is flushed. A global atomic pointer lets the free Log function
 * reach whichever manager is installed.
 */
#include "log/LogManager.h"

#include "log/LogStamp.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace zlk {
namespace {

// The one process-wide log, as `Log` needs it without a handle.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<LogManager*> gInstalled{nullptr};

constexpr std::size_t kMillisecondsWidth = 4; // "%03hu "

} // namespace

LogManager::LogManager(std::string_view path)
    : stream_(std::make_unique<LogStream>(path, true, kMaxFileSize, kGenerations)),
      buffer_(std::make_unique<char[]>(kBufferSize)) {}

LogManager::~LogManager() {
    stream_->Flush();
}

void LogManager::Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(format, args);
    va_end(args);
}

void LogManager::LogV(const char* format, va_list args) {
    std::lock_guard lock(mutex_);
    char* buffer = buffer_.get();

    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    auto seconds = static_cast<std::time_t>(millis / 1000);
    auto milliseconds = static_cast<unsigned short>(millis % 1000);

    // Only stampLength_ is reused. With a 16-character stamp the line starts with 15 spaces and
    // the dot, so the milliseconds stay in the same column.
    if (seconds == lastStampSecond_ && stampLength_ > 0) {
        // Same second as the last full stamp: keep only the dot and the milliseconds visible.
        std::memset(buffer, ' ', stampLength_ - 1);
        buffer[stampLength_ - 1] = '.';
    } else {
        lastStampSecond_ = seconds;
        std::tm local{};
        ::localtime_r(&seconds, &local);
        stampLength_ = FormatLogStamp(local, buffer, kBufferSize);
    }
    std::snprintf(buffer + stampLength_, kMillisecondsWidth + 1, "%03hu ", milliseconds);

    std::size_t start = stampLength_ + kMillisecondsWidth;
    // room counts from start to the buffer's end. A message that is empty, fails to format or
    // needs room or more bytes is dropped whole rather than written cut.
    std::size_t room = kBufferSize - kMillisecondsWidth - stampLength_;
    int length = std::vsnprintf(buffer + start, room, format, args);
    if (length <= 0 || static_cast<std::size_t>(length) >= room) {
        return;
    }
    stream_->Write(std::string_view(buffer, start + static_cast<std::size_t>(length)));
    stream_->Write("\r\n");
    stream_->Flush();
}

void InstallLogManager(LogManager* manager) {
    gInstalled.store(manager, std::memory_order_release);
}

} // namespace zlk

void Log(const char* format, ...) {
    // The acquire load pairs with the release store in InstallLogManager, so a manager built
    // before it was installed is seen complete.
    zlk::LogManager* manager = zlk::gInstalled.load(std::memory_order_acquire);
    if (manager == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    manager->LogV(format, args);
    va_end(args);
}
