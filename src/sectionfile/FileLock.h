#pragma once

#include <chrono>

namespace zlk {

// An exclusive lock on an open file, respected by every process that locks the file the same
// way. It is a whole-file lock (flock), so it also works on an empty file, and it belongs to the
// open file rather than to the process: two documents in one process exclude each other, and
// closing some other descriptor of the same file does not drop it.
//
// The lock is attempted without blocking and retried: up to kAttempts attempts, kRetryDelay
// apart, so a caller waits at most about ten seconds for another holder. The descriptor is
// borrowed and must stay open while the lock is held. One thread at a time.
class FileLock {
public:
    static constexpr int kAttempts = 102;
    static constexpr std::chrono::milliseconds kRetryDelay{100};

    FileLock() = default;
    ~FileLock() { Unlock(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&&) = delete;
    FileLock& operator=(FileLock&&) = delete;

    // True once the lock on `fd` is held. False after the last failed attempt, with errno
    // saying why (EWOULDBLOCK while another holder kept it); an error other than "held by
    // someone else" ends the attempts at once.
    bool Lock(int fd);
    // Releases a held lock; does nothing otherwise.
    void Unlock();
    [[nodiscard]] bool IsHeld() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

} // namespace zlk
