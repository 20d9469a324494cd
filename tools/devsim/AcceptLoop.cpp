/*
 * Runs one thread that waits on an epoll set of owner sockets plus an eventfd used to wake it, and
 * fires timed actions kept in a multimap ordered by time. Each pass computes the wait from the
 * earliest timer, reports ready sockets by tag through onReady, drains the wake counter, then runs
 * every timer that is due. At and Stop change shared state under the mutex and then write to the
 * eventfd, so a loop blocked in epoll_wait sees the change at once. Stop clears the timers, sets
 * stopping, wakes the loop and joins it.
 */
#include "devsim/AcceptLoop.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace zlk::devsim {
namespace {

// All bits set marks the wake eventfd's events, so no owner socket may use this tag.
constexpr std::uint64_t kWakeTag = ~std::uint64_t{0};

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

// Each failure closes what was already opened, in reverse order, before rethrowing.
AcceptLoop::AcceptLoop(std::function<void(std::uint64_t tag)> onReady)
    : onReady_(std::move(onReady)) {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) {
        ThrowErrno("epoll_create1");
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        const int error = errno;
        close(epollFd_);
        throw std::system_error(error, std::generic_category(), "eventfd");
    }
    try {
        Watch(wakeFd_, kWakeTag);
    } catch (...) {
        close(wakeFd_);
        close(epollFd_);
        throw;
    }
    // Started last, so Run only sees descriptors that are already open and registered.
    thread_ = std::thread([this] { Run(); });
}

AcceptLoop::~AcceptLoop() {
    Stop();
    close(wakeFd_);
    close(epollFd_);
}

void AcceptLoop::Watch(int fd, std::uint64_t tag) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
        ThrowErrno("epoll_ctl");
    }
}

void AcceptLoop::Unwatch(int fd) {
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

void AcceptLoop::At(Clock::time_point when, std::function<void()> action) {
    bool earliest = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        // Waking is needed only when the new timer comes before the earliest one, because the
        // loop's current timeout was computed from the old earliest.
        earliest = timers_.empty() || when < timers_.begin()->first;
        timers_.emplace(when, std::move(action));
    }
    if (earliest) {
        Wake();
    }
}

void AcceptLoop::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        timers_.clear();
    }
    Wake();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Adds 1 to the eventfd counter; any nonzero count makes it readable, so a failed or repeated
// write costs nothing.
void AcceptLoop::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
}

void AcceptLoop::Run() {
    std::vector<epoll_event> events(256);
    for (;;) {
        int timeoutMs = -1;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            if (!timers_.empty()) {
                const auto wait = timers_.begin()->first - Clock::now();
                // Rounding up keeps the loop from waking just before the deadline and spinning:
                // 0.3 ms becomes 1 ms. Past deadlines give 0, and the wait is capped at 60 s.
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
                timeoutMs = ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, 60000));
            }
        }
        const int count =
            epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), timeoutMs);
        // When epoll_wait fails, count is -1 and no event is handled; due timers are still checked
        // below.
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == kWakeTag) {
                std::uint64_t value = 0;
                [[maybe_unused]] const auto got = read(wakeFd_, &value, sizeof value);
            } else {
                onReady_(events[i].data.u64);
            }
        }
        // Due timers run one at a time with the lock released, so an action may call At; timers
        // with the same time run in insertion order.
        for (;;) {
            std::function<void()> action;
            {
                std::lock_guard lock(mutex_);
                if (stopping_ || timers_.empty() || timers_.begin()->first > Clock::now()) {
                    break;
                }
                action = std::move(timers_.begin()->second);
                timers_.erase(timers_.begin());
            }
            action();
        }
    }
}

} // namespace zlk::devsim
