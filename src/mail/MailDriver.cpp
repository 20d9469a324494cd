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
        std::lock_guard lock(mutex_);
        due_ = Clock::now() + pacing_;
    }
    changed_.notify_all();
    if (armed_) {
        armed_();
    }
}

std::optional<MailDriver::Clock::duration> MailDriver::DueIn() const {
    std::lock_guard lock(mutex_);
    if (!due_) {
        return std::nullopt;
    }
    return *due_ - Clock::now();
}

bool MailDriver::Tick() {
    {
        std::lock_guard lock(mutex_);
        if (!due_ || Clock::now() < *due_) {
            return false;
        }
        due_.reset();
        sending_ = true;
    }
    try {
        client_.SendFirst(settings_());
    } catch (const SmtpClientException& error) {
        // No retry: the failed mail and everything queued behind it are dropped.
        client_.ClearQueue();
        Log("Error on mail sending: %s", error.what());
    }
    {
        std::lock_guard lock(mutex_);
        sending_ = false;
    }
    changed_.notify_all();
    return true;
}

void MailDriver::Start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
        return;
    }
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void MailDriver::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool MailDriver::WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return !due_ && !sending_; });
}

void MailDriver::Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (!due_) {
            changed_.wait(lock, [this] { return stop_ || due_.has_value(); });
            continue;
        }
        if (Clock::now() < *due_) {
            Clock::time_point until = *due_;
            changed_.wait_until(lock, until);
            continue;
        }
        lock.unlock();
        Tick();
        lock.lock();
    }
}

} // namespace zlk
