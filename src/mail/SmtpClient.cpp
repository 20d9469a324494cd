/*
 * Keeps the notification mail queue and runs the SMTP transaction for its head. Producers append
 * mails, each with its own id, under queueMutex_ and then call the pending handler. One drainer
 * calls SendFirst, which copies the head, sets sendingMail_, runs Transact on a fresh
 * SmtpConnection and, on success, erases the mail by id. Transact goes through the greeting, EHLO,
 * optional STARTTLS with a second EHLO, optional AUTH LOGIN, the envelope, the content and QUIT.
 * Any unexpected reply throws through Raise. MailDone callbacks run from SendFirst or ClearQueue
 * with no lock held.
 */
#include "mail/SmtpClient.h"

#include "log/LogManager.h"
#include "mail/MailFormat.h"
#include "mail/SmtpClientException.h"
#include "mail/SmtpConnection.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <memory>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace zlk {
namespace {

[[noreturn]] void Raise(SmtpError error) {
    throw SmtpClientException(error);
}

// Clears the sending flag on every way out of a transaction.
class SendingGuard {
public:
    explicit SendingGuard(std::atomic<bool>& flag) : flag_(flag) {}
    ~SendingGuard() { flag_.store(false); }
    SendingGuard(const SendingGuard&) = delete;
    SendingGuard& operator=(const SendingGuard&) = delete;
    SendingGuard(SendingGuard&&) = delete;
    SendingGuard& operator=(SendingGuard&&) = delete;

private:
    std::atomic<bool>& flag_;
};

// An empty MailDone is skipped. This covers the AddMailAsync default and a done already taken by a
// sending transaction.
void Report(const MailDone& done, const MailOutcome& outcome) {
    if (done) {
        done(outcome);
    }
}

MailOutcome FailedWith(const SmtpClientException& error) {
    return {MailResult::Failed, error.Error(), error.what()};
}

} // namespace

// If eventfd fails, the descriptor stays negative. Interrupt then only sets the flag, and the
// destructor skips close.
SmtpClient::SmtpClient(std::chrono::milliseconds wait)
    : wait_(wait), interruptFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SmtpClient::~SmtpClient() {
    ClearQueue();
    if (interruptFd_ >= 0) {
        ::close(interruptFd_);
    }
}

void SmtpClient::Interrupt() {
    interrupted_.store(true);
    if (interruptFd_ >= 0) {
        static_cast<void>(::eventfd_write(interruptFd_, 1)); // a full counter is readable too
    }
}

void SmtpClient::SetMailPendingHandler(std::function<void()> handler) {
    // NotifyPending calls the handler under this same mutex, so this assignment waits for any
    // running call to end.
    MutexLock lock(handlerMutex_);
    pendingHandler_ = std::move(handler);
}

void SmtpClient::AddMailAsync(std::string senderName, std::string subject, std::string body,
                              MailDone done) {
    Log("Add mail async: \n");
    {
        MutexLock lock(queueMutex_);
        // Ids come from nextId_ under the lock, so each queued mail has its own id for SendFirst
        // to find it again.
        queue_.push_back({nextId_++,
                          {std::move(senderName), std::move(subject), std::move(body)},
                          std::move(done)});
    }
    // The notification is sent after the queue lock is released, so the handler never runs under
    // it.
    NotifyPending();
}

std::future<MailOutcome> SmtpClient::AddMailWithOutcome(std::string senderName, std::string subject,
                                                        std::string body) {
    // Shared: MailDone must be copyable, a promise is not.
    auto promise = std::make_shared<std::promise<MailOutcome>>();
    std::future<MailOutcome> outcome = promise->get_future();
    AddMailAsync(std::move(senderName), std::move(subject), std::move(body),
                 [promise](const MailOutcome& ended) { promise->set_value(ended); });
    return outcome;
}

void SmtpClient::ClearQueue(std::optional<SmtpError> cause) {
    std::deque<QueuedMail> dropped;
    {
        MutexLock lock(queueMutex_);
        // Swapping under the lock and reporting after it keeps callbacks outside queueMutex_. The
        // mail being sent already has an empty done, so it is not reported here.
        dropped.swap(queue_);
    }
    const MailOutcome outcome{MailResult::Dropped, cause,
                              cause ? SmtpErrorText(*cause) : std::string()};
    for (const QueuedMail& mail : dropped) {
        Report(mail.done, outcome);
    }
}

std::size_t SmtpClient::QueuedMails() const {
    MutexLock lock(queueMutex_);
    return queue_.size();
}

void SmtpClient::NotifyPending() {
    MutexLock lock(handlerMutex_);
    if (pendingHandler_) {
        pendingHandler_();
    }
}

void SmtpClient::SendFirst(const MailSettings& settings) {
    // This is a quick check without the lock. Both conditions are tested again under the lock,
    // since another caller may take the head or start sending in between.
    if (QueuedMails() == 0 || sendingMail_.load()) {
        return;
    }
    Log("Sending mail to %s:%d\n", settings.smtpHost.c_str(), settings.smtpPort);
    QueuedMail head;
    {
        // The flag is set with the head taken, so SendingMail() means a mail is on its way.
        MutexLock lock(queueMutex_);
        if (queue_.empty() || sendingMail_.exchange(true)) {
            return;
        }
        head.id = queue_.front().id;
        // The mail is copied, not moved, because on failure it stays queued for a later SendFirst.
        head.mail = queue_.front().mail;
        // This transaction reports the mail's end, even if the queue is cleared meanwhile.
        head.done = std::exchange(queue_.front().done, nullptr);
    }
    SendingGuard sending(sendingMail_);

    try {
        Transact(settings, head.mail);
    } catch (const SmtpClientException& error) {
        // The flag is cleared before the callback, so a sender woken by the Failed outcome already
        // sees SendingMail() false. The mail stays queued with an empty done, so a later attempt
        // on it reports nothing more.
        sendingMail_.store(false);
        Report(head.done, FailedWith(error));
        throw;
    }

    {
        // By identity: the queue may have been cleared and refilled while the mail went out.
        MutexLock lock(queueMutex_);
        auto sent = std::find_if(queue_.begin(), queue_.end(), [&head](const QueuedMail& queued) {
            return queued.id == head.id;
        });
        // No match means ClearQueue ran during the transaction, and the mail is already gone.
        if (sent != queue_.end()) {
            queue_.erase(sent);
        }
    }
    Log("Mail sending succeeded\n");
    // The flag is cleared before NotifyPending. Otherwise a handler that starts the next SendFirst
    // would find sendingMail_ true and return at once.
    sendingMail_.store(false);
    Report(head.done, MailOutcome{});
    NotifyPending();
}

void SmtpClient::Transact(const MailSettings& settings, const Mail& mail) {
    SmtpConnection connection(wait_);
    connection.SetInterrupt(interruptFd_);
    connection.Connect(settings.smtpHost, settings.smtpPort);
    // Both secured modes need a TLS context. Only Tls starts the handshake before the greeting is
    // read; StartTls waits for its own command.
    if (settings.securityType != MailSecurity::None) {
        connection.CreateTlsContext();
        if (settings.securityType == MailSecurity::Tls) {
            connection.StartTls();
        }
    }
    if (connection.ReadReply() != 220) {
        Raise(SmtpError::NotReady);
    }
    Ehlo(connection);
    if (settings.securityType == MailSecurity::StartTls) {
        connection.SendLine("STARTTLS\r\n");
        if (connection.ReadReply() != 220) {
            Raise(SmtpError::StartTlsRefused);
        }
        connection.StartTls();
        // EHLO is sent again after the handshake, because the session starts over once TLS is up.
        Ehlo(connection);
    }
    if (settings.checkAuth) {
        AuthLogin(connection, settings);
    }
    Envelope(connection, settings);
    Content(connection, settings, mail);
    connection.SendLine("QUIT\r\n");
    if (connection.ReadReply() != 221) {
        Raise(SmtpError::QuitRefused);
    }
}

void SmtpClient::Ehlo(SmtpConnection& connection) {
    std::array<char, 255> name{};
    // One byte less than the zeroed array is passed, so the name stays NUL-terminated even if
    // gethostname truncates it.
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        Raise(SmtpError::HostNameFailed);
    }
    std::string localHostName = name.data();
    if (localHostName.empty()) {
        localHostName = "domain";
    }
    connection.SendLine("EHLO " + localHostName + "\r\n");
    if (connection.ReadReply() != 250) {
        Raise(SmtpError::EhloRefused);
    }
}

void SmtpClient::AuthLogin(SmtpConnection& connection, const MailSettings& settings) {
    connection.SendLine("AUTH LOGIN\r\n");
    int code = connection.ReadReply();
    // Any 250 replies before the challenge are read and skipped; only 334 lets the login go on.
    while (code == 250) {
        code = connection.ReadReply();
    }
    if (code != 334) {
        Raise(SmtpError::AuthLoginRefused);
    }
    // User and password are checked only after the server has accepted AUTH LOGIN, and each empty
    // one fails with its own error.
    if (settings.smtpUser.empty()) {
        Raise(SmtpError::UndefinedUser);
    }
    connection.SendLine(mailformat::Base64Encode(settings.smtpUser) + "\r\n");
    if (connection.ReadReply() != 334) {
        Raise(SmtpError::UnexpectedReply);
    }
    if (settings.smtpPass.empty()) {
        Raise(SmtpError::UndefinedPassword);
    }
    connection.SendLine(mailformat::Base64Encode(settings.smtpPass) + "\r\n");
    for (;;) {
        switch (connection.ReadReply()) {
        case 235:
            return;
        case 334:
            continue;
        case 535:
            Raise(SmtpError::BadLogin);
        default:
            Raise(SmtpError::UnexpectedReply);
        }
    }
}

void SmtpClient::Envelope(SmtpConnection& connection, const MailSettings& settings) {
    // A CR or LF in an address would end the command line and start another command.
    if (settings.sender.empty() || !mailformat::IsSafeAddress(settings.sender)) {
        Raise(SmtpError::UndefinedSender);
    }
    connection.SendLine("MAIL FROM:<" + settings.sender + ">\r\n");
    if (connection.ReadReply() != 250) {
        Raise(SmtpError::MailFromRefused);
    }

    if (settings.recipients.empty()) {
        Raise(SmtpError::UndefinedRecipients);
    }
    if (!std::all_of(settings.recipients.begin(), settings.recipients.end(),
                     [](const std::string& to) { return mailformat::IsSafeAddress(to); })) {
        Raise(SmtpError::UndefinedRecipientMail);
    }
    // A refusal counts against the recipients; a recipient is done only at a 250 reply.
    auto accepted = static_cast<std::ptrdiff_t>(settings.recipients.size());
    for (const std::string& recipient : settings.recipients) {
        connection.SendLine("RCPT TO:<" + recipient + ">\r\n");
        // Each non-250 reply lowers the count, and another reply is read. With three recipients
        // and one 550 before the second recipient's 250, accepted ends at 2.
        while (connection.ReadReply() != 250) {
            --accepted;
        }
    }
    if (accepted <= 0) {
        Raise(SmtpError::RcptToRefused);
    }

    connection.SendLine("DATA\r\n");
    int code = connection.ReadReply();
    // While the reply is 250, DATA is sent again until another code comes back.
    while (code == 250) {
        connection.SendLine("DATA\r\n");
        code = connection.ReadReply();
    }
    if (code != 354) {
        Raise(SmtpError::DataRefused);
    }
}

void SmtpClient::Content(SmtpConnection& connection, const MailSettings& settings,
                         const Mail& mail) {
    std::time_t now = std::time(nullptr);
    if (now <= 0) {
        Raise(SmtpError::TimeFailed);
    }
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) {
        Raise(SmtpError::TimeFailed);
    }
    if (settings.sender.empty()) {
        Raise(SmtpError::UndefinedSender);
    }
    // eightBitBody comes from the same body that BodyForWire encodes, so the header declares the
    // encoding that is actually sent.
    connection.SendLine(mailformat::HeaderBlock({mailformat::FormatDate(local), mail.senderName,
                                                 settings.sender, settings.recipients, mail.subject,
                                                 mailformat::HasEightBit(mail.body)}));
    connection.SendText(mailformat::BodyForWire(mail.body));
    connection.SendLine("\r\n.\r\n");
    if (connection.ReadReply() != 250) {
        Raise(SmtpError::MessageBodyRefused);
    }
}

} // namespace zlk
