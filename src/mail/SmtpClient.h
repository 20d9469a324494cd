#pragma once

#include "log/ThreadSafety.h"
#include "mail/MailOutcome.h"
#include "mail/MailSettings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <string>

namespace zlk {

class SmtpConnection;

// The notification mail client: a queue of plain-text mails and the SMTP transaction that
// sends the one at its head.
//
// Producers call AddMailAsync from any thread and return at once; one drainer (the console's
// or the companion's mail thread, see MailDriver) calls SendFirst, which blocks for the whole
// transaction. The queue lock is held only to change the queue or copy the head mail, never
// during network waits or while a callback runs.
//
// Every mail runs on a fresh connection; nothing of a transaction outlives it.
class SmtpClient {
public:
    // How long every wait for the server lasts (connecting, each read, each write).
    static constexpr std::chrono::milliseconds kWait{60000};

    struct Mail {
        std::string senderName; // display name of "From:" (the device name)
        std::string subject;
        std::string body; // lines may end in a bare line feed
    };

    // `wait` is kWait in the product; tests shorten it.
    explicit SmtpClient(std::chrono::milliseconds wait = kWait);
    // Mails still queued are dropped; their senders learn it.
    virtual ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;
    SmtpClient(SmtpClient&&) = delete;
    SmtpClient& operator=(SmtpClient&&) = delete;

    // The mail-pending notification: called after AddMailAsync queued a mail (on the adding
    // thread) and after SendFirst sent one (on the sending thread), so the drainer schedules
    // the next send. Called without the queue lock; after SetMailPendingHandler returns, the
    // previous handler is not running and will not be called again. May be empty. The
    // handler must not call back into this client's queue operations.
    void SetMailPendingHandler(std::function<void()> handler) ZLK_EXCLUDES(handlerMutex_);

    // Appends a mail to the queue and notifies. Any thread; fails only for lack of memory.
    // `done`, when given, learns once how the mail ended: sent, failed with its error, or
    // dropped unsent.
    void AddMailAsync(std::string senderName, std::string subject, std::string body,
                      MailDone done = {}) ZLK_EXCLUDES(queueMutex_);
    // AddMailAsync with the outcome as a future, for a sender that waits for it (off the GUI
    // thread: a mail may take minutes to fail).
    std::future<MailOutcome> AddMailWithOutcome(std::string senderName, std::string subject,
                                                std::string body) ZLK_EXCLUDES(queueMutex_);
    // Drops every queued mail; each one's sender learns it was dropped, with `cause` when a
    // failure emptied the queue. A mail being sent is not affected. Any thread.
    void ClearQueue(std::optional<SmtpError> cause = std::nullopt) ZLK_EXCLUDES(queueMutex_);
    [[nodiscard]] std::size_t QueuedMails() const ZLK_EXCLUDES(queueMutex_);
    // True while a transaction runs.
    [[nodiscard]] bool SendingMail() const { return sendingMail_.load(); }

    // Sends the mail at the head of the queue with `settings`, removes it, tells its sender
    // and notifies. Returns at once when the queue is empty or a transaction is already
    // running. Throws SmtpClientException on any failure; the mail then stays queued, and its
    // sender has been told it failed. Blocks the calling thread for the transaction, up to
    // `wait` for each step.
    void SendFirst(const MailSettings& settings) ZLK_EXCLUDES(queueMutex_);

    // Ends the transaction under way at once (its wait raises 109, "wait failed") and every
    // later one before it starts: for a process that is stopping. Any thread; cannot be undone.
    void Interrupt();
    [[nodiscard]] bool Interrupted() const { return interrupted_.load(); }

private:
    struct QueuedMail {
        std::uint64_t id = 0;
        Mail mail;
        MailDone done; // empty once the sending transaction has taken the duty to report
    };

    void Transact(const MailSettings& settings, const Mail& mail);
    static void Ehlo(SmtpConnection& connection);
    static void AuthLogin(SmtpConnection& connection, const MailSettings& settings);
    static void Envelope(SmtpConnection& connection, const MailSettings& settings);
    static void Content(SmtpConnection& connection, const MailSettings& settings, const Mail& mail);
    void NotifyPending() ZLK_EXCLUDES(handlerMutex_);

    std::chrono::milliseconds wait_;
    mutable Mutex queueMutex_;
    std::deque<QueuedMail> queue_ ZLK_GUARDED_BY(queueMutex_);
    std::uint64_t nextId_ ZLK_GUARDED_BY(queueMutex_) = 0;
    Mutex handlerMutex_;
    std::function<void()> pendingHandler_ ZLK_GUARDED_BY(handlerMutex_);
    std::atomic<bool> sendingMail_{false};
    std::atomic<bool> interrupted_{false};
    int interruptFd_ = -1; // an eventfd, readable once interrupted
};

} // namespace zlk
