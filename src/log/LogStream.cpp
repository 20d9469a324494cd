/*
 * Keeps a size-limited log as numbered generations of one file name. The constructor splits the
 * path into stem and suffix, creates missing folders, opens generation 00 for appending and writes
 * a start header. Each write adds its bytes to size_, and once size_ reaches rotateAt_ every
 * generation moves one number up, 00 is reopened and a fresh header written. File state is touched
 * only under mutex_, through the Locked helpers.
 */
#include "log/LogStream.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

namespace zlk {
namespace {

constexpr std::size_t kMaxPathLength = 258;

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the missing folders of `path` (everything before its last separator): find the
// deepest level that exists, then make each level below it in turn.
void CreateParentFolders(const std::string& path) {
    // For "a/b/c/zlk.log" with only "a" present, the backward scan stops at existing = 1, and the
    // forward loop makes "a/b" and then "a/b/c". A path with no slash makes nothing.
    std::size_t end = path.rfind('/');
    std::size_t existing = 0;
    for (std::size_t cut = end; cut != std::string::npos && cut > 0;
         cut = path.rfind('/', cut - 1)) {
        if (IsDirectory(path.substr(0, cut))) {
            existing = cut;
            break;
        }
    }
    if (end == std::string::npos) {
        return;
    }
    for (std::size_t next = path.find('/', existing + 1); next != std::string::npos && next <= end;
         next = path.find('/', next + 1)) {
        ::mkdir(path.substr(0, next).c_str(), 0755);
    }
}

std::string HeaderBlock() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[160];
    std::snprintf(text, sizeof text,
                  "%s------------------- Application Log Started At %04d/%02d/%02d "
                  "%02d:%02d:%02d -------------------%s%s",
                  "\r\n", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, "\r\n", "\r\n");
    return text;
}

} // namespace

LogStream::LogStream(std::string_view path, bool /*append*/, std::uint64_t maxSize, int generations)
    : rotateAt_(maxSize), maxSize_(maxSize), generations_(generations) {
    // The stream always appends; a log never truncates what an earlier run left.
    bool valid = !path.empty() && path.size() < kMaxPathLength && maxSize >= 1024 &&
                 generations >= 1 && generations <= 100;
    if (valid) {
        std::string full(path);
        CreateParentFolders(full);
        std::size_t slash = full.rfind('/');
        std::size_t dot = full.rfind('.');
        // Only a dot after the last slash starts the suffix: "logs/zlk.log" gives stem "logs/zlk"
        // and suffix ".log", but "logs.d/zlk" keeps the whole path as stem with an empty suffix.
        std::size_t cut = (dot == std::string::npos || (slash != std::string::npos && dot < slash))
                              ? full.size()
                              : dot;
        stem_ = full.substr(0, cut);
        suffix_ = full.substr(cut);
        std::lock_guard lock(mutex_);
        OpenCurrentLocked();
    }
    // The header is written even for an invalid path; with no file open, WriteLocked returns at
    // once.
    std::lock_guard lock(mutex_);
    WriteHeaderLocked();
}

LogStream::~LogStream() = default;

std::string LogStream::GenerationPath(int k) const {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02d", k % 100);
    return stem_ + digits + suffix_;
}

bool LogStream::HasFile() const {
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

void LogStream::Write(std::string_view text) {
    std::lock_guard lock(mutex_);
    WriteLocked(text);
}

void LogStream::Flush() {
    std::lock_guard lock(mutex_);
    if (file_) {
        std::fflush(file_.get());
    }
}

// Rotation writes the new file's header through here again; that recursion ends at once,
// because RotateLocked leaves the size below rotateAt_.
void LogStream::WriteLocked(std::string_view text) { // NOLINT(misc-no-recursion)
    if (!file_) {
        return;
    }
    // Rotation is checked before writing, so one write may carry the file past the limit and the
    // next write rotates.
    if (size_ >= rotateAt_) {
        RotateLocked();
        if (!file_) {
            return;
        }
    }
    size_ += std::fwrite(text.data(), 1, text.size(), file_.get());
}

void LogStream::OpenCurrentLocked() {
    file_.reset(std::fopen(GenerationPath(0).c_str(), "ab"));
    if (!file_) {
        return;
    }
    std::fseek(file_.get(), 0, SEEK_END);
    long end = std::ftell(file_.get());
    // Seeding size_ from the file's end makes text left by an earlier run count toward the next
    // rotation; a failed ftell counts as 0.
    size_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

void LogStream::RotateLocked() { // NOLINT(misc-no-recursion)
    // The file is closed before the renames, and the oldest is removed first so that each rename
    // finds its target free. With 3 generations, 02 is removed, then 01 becomes 02 and 00 becomes
    // 01.
    file_.reset();
    for (int k = generations_ - 1; k >= 0; --k) {
        if (k == generations_ - 1) {
            std::remove(GenerationPath(k).c_str());
        } else {
            std::rename(GenerationPath(k).c_str(), GenerationPath(k + 1).c_str());
        }
    }
    OpenCurrentLocked();
    if (!file_) {
        return;
    }
    // If 00 could not be moved, the reopened file is still large: at 1,100,000 bytes with a
    // 1,048,576 limit, the next attempt comes at 2,148,576.
    rotateAt_ = size_ < maxSize_ ? maxSize_ : size_ + maxSize_;
    WriteHeaderLocked();
}

void LogStream::WriteHeaderLocked() { // NOLINT(misc-no-recursion)
    WriteLocked(HeaderBlock());
}

} // namespace zlk
