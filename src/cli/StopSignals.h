#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zlk::cli {

// The process's stop request (Ctrl-C or SIGTERM): a flag and the callbacks that wake
// whatever waits. Thread-safe.
class Interruption {
public:
    void Request();
    [[nodiscard]] bool Requested() const { return requested_.load(); }
    // `wake` runs on Request(), or at once when the request came already. The returned
    // token removes it again; keep it no longer than what `wake` touches.
    [[nodiscard]] std::shared_ptr<void> Subscribe(std::function<void()> wake);

private:
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    std::vector<std::pair<int, std::function<void()>>> wakers_;
    int next_ = 0;
};

// The one interruption of this process.
Interruption& ProcessInterruption();

// Turns SIGINT and SIGTERM into an ordinary event: the signals are blocked in every thread
// (construct this before any other thread starts, so they inherit the mask) and one thread
// waits for them with sigwait, then requests the process interruption. Nothing runs in a
// signal handler, so the callbacks may lock and notify freely.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    StopSignals(StopSignals&&) = delete;
    StopSignals& operator=(StopSignals&&) = delete;

private:
    std::thread waiter_;
};

} // namespace zlk::cli
