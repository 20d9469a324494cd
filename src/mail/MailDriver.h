#pragma once

#include "log/ThreadSafety.h"
#include "mail/MailSettings.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <thread>

namespace zlk {

class SmtpClient;

// Drains a SmtpClient's queue the way the console does: each mail-pending notification
// (re)arms a one-second one-shot timer; when it fires, one SendFirst. A failure empties the
// queue and leaves one "Error on mail sending: %s" line in the log; a success notifies again,
// so the next mail follows a second later. Each mail's sender learns how it ended through the
// MailDone it queued the mail with: the failed mail as failed, the ones dropped behind it as
// dropped with that failure.
//
// Two ways to run it:
// - GUI event loop: pass `armed`, which is called on the notifying thread (any thread) each
//   time the timer is (re)armed; it should hop to the GUI thread and start a single-shot
//   timer for DueIn(). When that timer fires, call Tick(), then start the timer again for
//   DueIn() if that has a value (a timer that fires early finds the mail not yet due).
// - Plain thread (the headless companion): Start() runs the timer and Tick() on a thread of
//   the driver's own; WaitIdle() waits until the queue has been worked off.
//
// The driver installs itself as the client's mail-pending handler and removes itself when
// destroyed; the client must outlive it. `settings` is called once per send, on the sending
// thread, for a snapshot of the current mail settings.
class MailDriver {
public:
    using Clock = std::chrono::steady_clock;
    using SettingsSource = std::function<MailSettings()>;
    static constexpr std::chrono::milliseconds kPacing{1000};

    MailDriver(SmtpClient& client, SettingsSource settings, std::function<void()> armed = {},
               std::chrono::milliseconds pacing = kPacing);
    ~MailDriver();
    MailDriver(const MailDriver&) = delete;
    MailDriver& operator=(const MailDriver&) = delete;
    MailDriver(MailDriver&&) = delete;
    MailDriver& operator=(MailDriver&&) = delete;

    // The mail-pending notification: (re)arms the timer. Any thread.
    void MailPending() ZLK_EXCLUDES(mutex_);
    // Time until the armed timer is due (zero or less: due now); nothing when not armed.
    [[nodiscard]] std::optional<Clock::duration> DueIn() const ZLK_EXCLUDES(mutex_);
    // When the timer is armed and due: disarms it and sends the head mail. Returns whether it
    // tried to send. Blocks for the transaction. Call from one thread at a time.
    bool Tick() ZLK_EXCLUDES(mutex_);

    // Runs the timer on a thread of its own. Stop (or destruction) ends it after the
    // transaction in progress, if any. Start and Stop from the thread that owns the driver.
    void Start() ZLK_EXCLUDES(mutex_);
    void Stop() ZLK_EXCLUDES(mutex_);
    // Waits until the timer is idle and no transaction runs, at most `limit`. True when idle.
    bool WaitIdle(std::chrono::milliseconds limit) ZLK_EXCLUDES(mutex_);

private:
    void Run() ZLK_EXCLUDES(mutex_);
    // Waits until the timer is due (true) or the driver stops (false).
    bool WaitUntilDue() ZLK_REQUIRES(mutex_);

    SmtpClient& client_;
    SettingsSource settings_;
    std::function<void()> armed_;
    std::chrono::milliseconds pacing_;
    // Guards the timer and the driver's own state below; never held during a transaction or
    // while calling out (armed_, the client).
    mutable Mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<Clock::time_point> due_ ZLK_GUARDED_BY(mutex_);
    bool sending_ ZLK_GUARDED_BY(mutex_) = false;
    bool stop_ ZLK_GUARDED_BY(mutex_) = false;
    std::thread thread_; // started and joined by the owning thread only
};

} // namespace zlk
