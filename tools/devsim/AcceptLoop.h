#pragma once

// One thread that waits on many listening sockets and runs timed actions. It does not accept
// by itself: it tells its owner which socket (by tag) is ready, and the owner accepts under
// its own lock, so closing a listener never races with an accept.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace zlk::devsim {

class AcceptLoop {
public:
    using Clock = std::chrono::steady_clock;

    // `onReady` runs on the loop thread for every readable socket.
    explicit AcceptLoop(std::function<void(std::uint64_t tag)> onReady);
    ~AcceptLoop(); // stops and joins; pending timers are dropped
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    // Watches a listening socket (level-triggered). Throws std::system_error on failure.
    void Watch(int fd, std::uint64_t tag);
    // Stops watching; call before closing the socket.
    void Unwatch(int fd);
    // Runs `action` on the loop thread at `when` (or soon after).
    void At(Clock::time_point when, std::function<void()> action);
    void Stop();

private:
    void Run();
    void Wake();

    std::function<void(std::uint64_t)> onReady_;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::mutex mutex_;
    std::multimap<Clock::time_point, std::function<void()>> timers_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace zlk::devsim
