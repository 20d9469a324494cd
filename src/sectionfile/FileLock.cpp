#include "sectionfile/FileLock.h"

#include <cerrno>
#include <sys/file.h>
#include <thread>

namespace zlk {

bool FileLock::Lock(int fd) {
    // Drops any lock held earlier, so one FileLock never keeps two descriptors locked.
    Unlock();
    for (int attempt = 1;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            held_ = true;
            return true;
        }
        const int error = errno;
        // EINTR is retried like a busy lock. After 102 attempts, with 101 sleeps of 100 ms, errno
        // reports EWOULDBLOCK.
        const bool busy = error == EWOULDBLOCK || error == EINTR;
        if (!busy || attempt == kAttempts) {
            errno = busy ? EWOULDBLOCK : error;
            return false;
        }
        std::this_thread::sleep_for(kRetryDelay);
    }
}

void FileLock::Unlock() {
    if (!held_) {
        return;
    }
    ::flock(fd_, LOCK_UN);
    held_ = false;
    fd_ = -1;
}

} // namespace zlk
