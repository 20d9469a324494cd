#pragma once

#include "mail/MailSettings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace zlk {

class SmtpConnection;

// The notification mail client: a queue of plain-text mails and the SMTP transaction that
// sends the one at its head.
//
// Producers call AddMailAsync from any thread and return at once; one drainer (the console's
// GUI thread or the companion's mail thread, see MailDriver) calls SendFirst, which blocks
// for the whole transaction. The queue lock is held only to change the queue or copy the head
// mail, never during network waits.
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
    void SetMailPendingHandler(std::function<void()> handler);

    // Appends a mail to the queue and notifies. Any thread; fails only for lack of memory.
    void AddMailAsync(std::string senderName, std::string subject, std::string body);
    // Drops every queued mail. Any thread.
    void ClearQueue();
    [[nodiscard]] std::size_t QueuedMails() const;
    // True while a transaction runs.
    [[nodiscard]] bool SendingMail() const { return sendingMail_.load(); }

    // Sends the mail at the head of the queue with `settings`, removes it and notifies.
    // Returns at once when the queue is empty or a transaction is already running. Throws
    // SmtpClientException on any failure; the mail then stays queued. Blocks the calling
    // thread for the transaction, up to `wait` for each step.
    void SendFirst(const MailSettings& settings);

private:
    struct QueuedMail {
        std::uint64_t id = 0;
        Mail mail;
    };

    void Transact(const MailSettings& settings, const Mail& mail);
    void Ehlo(SmtpConnection& connection);
    static void AuthLogin(SmtpConnection& connection, const MailSettings& settings);
    static void Envelope(SmtpConnection& connection, const MailSettings& settings);
    static void Content(SmtpConnection& connection, const MailSettings& settings, const Mail& mail);
    void NotifyPending();

    std::chrono::milliseconds wait_;
    mutable std::mutex queueMutex_;
    std::deque<QueuedMail> queue_;
    std::uint64_t nextId_ = 0;
    std::mutex handlerMutex_;
    std::function<void()> pendingHandler_;
    std::atomic<bool> sendingMail_{false};
    std::string localHostName_;
};

} // namespace zlk
