/*
 * Paces sends from a SmtpClient's queue with a re-armable one-shot deadline. MailPending sets
 * due_, and Tick clears it and sends the head mail outside the lock; Tick is called by the
 * caller's timer or by the driver's own thread in Run. mutex_ guards due_, sending_ and stop_, and
 * changed_ wakes Run, Stop and WaitIdle when they change.
 */
#include "mail/MailDriver.h"

#include "log/LogManager.h"
#include "mail/SmtpClient.h"
#include "mail/SmtpClientException.h"

namespace zlk {

MailDriver::MailDriver(SmtpClient& client, SettingsSource settings, std::function<void()> armed,
                       std::chrono::milliseconds pacing)
    : client_(client), settings_(std::move(settings)), armed_(std::move(armed)), pacing_(pacing) {
    client_.SetMailPendingHandler([this] { MailPending(); });
}

MailDriver::~MailDriver() {
    client_.SetMailPendingHandler({});
    Stop();
}

void MailDriver::MailPending() {
    {
        MutexLock lock(mutex_);
        // Each notification pushes the deadline to a full pacing interval from now, so a burst of
        // notifications leads to one send, one interval after the last.
        due_ = Clock::now() + pacing_;
    }
    changed_.notify_all();
    if (armed_) {
        armed_();
    }
}

std::optional<MailDriver::Clock::duration> MailDriver::DueIn() const {
    MutexLock lock(mutex_);
    if (!due_) {
        return std::nullopt;
    }
    return *due_ - Clock::now();
}

bool MailDriver::Tick() {
    {
        MutexLock lock(mutex_);
        if (!due_ || Clock::now() < *due_) {
            return false;
        }
        due_.reset();
        // sending_ is raised before the lock is released, so WaitIdle never finds the timer
        // unarmed while a send is under way.
        sending_ = true;
    }
    try {
        client_.SendFirst(settings_());
    } catch (const SmtpClientException& error) {
        // No retry: the failed mail and everything queued behind it are dropped.
        client_.ClearQueue(error.Error());
        Log("Error on mail sending: %s", error.what());
    }
    {
        MutexLock lock(mutex_);
        sending_ = false;
    }
    changed_.notify_all();
    return true;
}

void MailDriver::Start() {
    MutexLock lock(mutex_);
    if (thread_.joinable()) {
        return;
    }
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void MailDriver::Stop() {
    {
        MutexLock lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    // The join happens outside the lock, because Run needs mutex_ to see stop_ and return.
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool MailDriver::WaitIdle(std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    MutexLock lock(mutex_);
    while (due_ || sending_) {
        // The deadline is fixed before waiting, so wakeups without a change do not extend the
        // total wait.
        if (changed_.wait_until(mutex_, deadline) == std::cv_status::timeout) {
            return !due_ && !sending_;
        }
    }
    return true;
}

bool MailDriver::WaitUntilDue() {
    for (;;) {
        if (stop_) {
            return false;
        }
        if (!due_) {
            changed_.wait(mutex_);
        } else if (const Clock::time_point due = *due_; Clock::now() < due) {
            // After a timed wake the loop checks again, because a re-arm may have moved due_ later
            // or stop_ may have been set.
            changed_.wait_until(mutex_, due);
        } else {
            return true;
        }
    }
}

void MailDriver::Run() {
    for (;;) {
        {
            MutexLock lock(mutex_);
            if (!WaitUntilDue()) {
                return;
            }
        }
        // Tick checks again under the lock: a re-arm in between only delays the mail.
        Tick();
    }
}

} // namespace zlk
