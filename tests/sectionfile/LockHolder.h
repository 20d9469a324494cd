#pragma once

#include "sectionfile/FileLock.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zlk::test {

// Another process holding the lock of a file: a forked child opens the file, locks it the way
// the store does, runs `whileHeld`, keeps the lock for `holdFor` and exits. The constructor
// returns once the lock is held; the destructor kills a child that still runs.
class LockHolder {
public:
    LockHolder(const std::string& path, std::chrono::milliseconds holdFor,
               const std::function<void()>& whileHeld = {}) {
        int fds[2];
        if (::pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const int fd = ::open(path.c_str(), O_RDWR);
            FileLock lock;
            const char held = fd >= 0 && lock.Lock(fd) ? 'L' : 'E';
            (void)!::write(fds[1], &held, 1);
            if (held == 'L' && whileHeld) {
                whileHeld();
            }
            std::this_thread::sleep_for(holdFor);
            ::_exit(0);
        }
        ::close(fds[1]);
        char held = 0;
        const ssize_t n = ::read(fds[0], &held, 1);
        ::close(fds[0]);
        if (n != 1 || held != 'L') {
            throw std::runtime_error("the second process could not lock " + path);
        }
    }
    ~LockHolder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    void Wait() {
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace zlk::test
