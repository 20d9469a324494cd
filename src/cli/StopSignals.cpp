/*
 * Turns SIGINT and SIGTERM into a process-wide interruption flag with wake callbacks. The signals
 * are received by sigwait on one dedicated thread.
 */
#include "cli/StopSignals.h"

#include <algorithm>
#include <csignal>
#include <pthread.h>

namespace zlk::cli {
namespace {

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1); // our own wake-up at destruction
    return set;
}

} // namespace

void Interruption::Request() {
    // Set before the lock is taken, so a Subscribe racing with this call either sees the flag or
    // is already in wakers_; a wake may therefore run twice.
    requested_.store(true);
    std::lock_guard lock(mutex_);
    for (auto& [id, wake] : wakers_) {
        wake();
    }
}

std::shared_ptr<void> Interruption::Subscribe(std::function<void()> wake) {
    int id = 0;
    {
        std::lock_guard lock(mutex_);
        id = next_++;
        wakers_.emplace_back(id, wake); // kept; the copy below may run at once
    }
    if (requested_.load()) {
        wake();
    }
    // A null pointer with a deleter: when the last copy of the token goes, this wake is removed by
    // its id.
    return {nullptr, [this, id](void*) {
                std::lock_guard lock(mutex_);
                std::erase_if(wakers_, [id](const auto& w) { return w.first == id; });
            }};
}

Interruption& ProcessInterruption() {
    static Interruption interruption;
    return interruption;
}

StopSignals::StopSignals() {
    sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    waiter_ = std::thread([set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0 || signal == SIGUSR1) {
                return;
            }
            ProcessInterruption().Request();
        }
    });
}

StopSignals::~StopSignals() {
    // SIGUSR1 is in the waited set, so sigwait returns it and the thread ends before the join.
    pthread_kill(waiter_.native_handle(), SIGUSR1);
    waiter_.join();
}

} // namespace zlk::cli
