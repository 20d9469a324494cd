#include "mail/SmtpClient.h"

#include "log/LogManager.h"
#include "mail/MailFormat.h"
#include "mail/SmtpClientException.h"
#include "mail/SmtpConnection.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <unistd.h>

namespace zlk {
namespace {

[[noreturn]] void Raise(int code) {
    throw SmtpClientException(code);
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

} // namespace

SmtpClient::SmtpClient(std::chrono::milliseconds wait) : wait_(wait) {}

SmtpClient::~SmtpClient() = default;

void SmtpClient::SetMailPendingHandler(std::function<void()> handler) {
    std::lock_guard lock(handlerMutex_);
    pendingHandler_ = std::move(handler);
}

void SmtpClient::AddMailAsync(std::string senderName, std::string subject, std::string body) {
    Log("Add mail async: \n");
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back({nextId_++, {std::move(senderName), std::move(subject), std::move(body)}});
    }
    NotifyPending();
}

void SmtpClient::ClearQueue() {
    std::lock_guard lock(queueMutex_);
    queue_.clear();
}

std::size_t SmtpClient::QueuedMails() const {
    std::lock_guard lock(queueMutex_);
    return queue_.size();
}

void SmtpClient::NotifyPending() {
    std::lock_guard lock(handlerMutex_);
    if (pendingHandler_) {
        pendingHandler_();
    }
}

void SmtpClient::SendFirst(const MailSettings& settings) {
    if (QueuedMails() == 0 || sendingMail_.exchange(true)) {
        return;
    }
    SendingGuard sending(sendingMail_);
    Log("Sending mail to %s:%d\n", settings.SmtpHost.c_str(), settings.SmtpPort);
    QueuedMail head;
    {
        std::lock_guard lock(queueMutex_);
        if (queue_.empty()) {
            return;
        }
        head = queue_.front();
    }

    Transact(settings, head.mail);

    {
        // By identity: the queue may have been cleared and refilled while the mail went out.
        std::lock_guard lock(queueMutex_);
        auto sent = std::find_if(queue_.begin(), queue_.end(), [&head](const QueuedMail& queued) {
            return queued.id == head.id;
        });
        if (sent != queue_.end()) {
            queue_.erase(sent);
        }
    }
    Log("Mail sending succeeded\n");
    sendingMail_.store(false);
    NotifyPending();
}

void SmtpClient::Transact(const MailSettings& settings, const Mail& mail) {
    SmtpConnection connection(wait_);
    connection.Connect(settings.SmtpHost, settings.SmtpPort);
    if (settings.SecurityType != MailSecurity::None) {
        connection.CreateTlsContext();
        if (settings.SecurityType == MailSecurity::Tls) {
            connection.StartTls();
        }
    }
    if (connection.ReadReply() != 220) {
        Raise(401);
    }
    Ehlo(connection);
    if (settings.SecurityType == MailSecurity::StartTls) {
        connection.SendLine("STARTTLS\r\n");
        if (connection.ReadReply() != 220) {
            Raise(413);
        }
        connection.StartTls();
        Ehlo(connection);
    }
    if (settings.CheckAuth) {
        AuthLogin(connection, settings);
    }
    Envelope(connection, settings);
    Content(connection, settings, mail);
    connection.SendLine("QUIT\r\n");
    if (connection.ReadReply() != 221) {
        Raise(304);
    }
}

void SmtpClient::Ehlo(SmtpConnection& connection) {
    std::array<char, 255> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        Raise(107);
    }
    localHostName_ = name.data();
    if (localHostName_.empty()) {
        localHostName_ = "domain";
    }
    connection.SendLine("EHLO " + localHostName_ + "\r\n");
    if (connection.ReadReply() != 250) {
        Raise(301);
    }
}

void SmtpClient::AuthLogin(SmtpConnection& connection, const MailSettings& settings) {
    connection.SendLine("AUTH LOGIN\r\n");
    int code = connection.ReadReply();
    while (code == 250) {
        code = connection.ReadReply();
    }
    if (code != 334) {
        Raise(302);
    }
    if (settings.SmtpUser.empty()) {
        Raise(204);
    }
    connection.SendLine(mailformat::Base64Encode(settings.SmtpUser) + "\r\n");
    if (connection.ReadReply() != 334) {
        Raise(407);
    }
    if (settings.SmtpPass.empty()) {
        Raise(205);
    }
    connection.SendLine(mailformat::Base64Encode(settings.SmtpPass) + "\r\n");
    for (;;) {
        switch (connection.ReadReply()) {
        case 235:
            return;
        case 334:
            continue;
        case 535:
            Raise(406);
        default:
            Raise(407);
        }
    }
}

void SmtpClient::Envelope(SmtpConnection& connection, const MailSettings& settings) {
    // A CR or LF in an address would end the command line and start another command.
    if (settings.Sender.empty() || !mailformat::IsSafeAddress(settings.Sender)) {
        Raise(201);
    }
    connection.SendLine("MAIL FROM:<" + settings.Sender + ">\r\n");
    if (connection.ReadReply() != 250) {
        Raise(300);
    }

    if (settings.Recipients.empty()) {
        Raise(203);
    }
    if (!std::all_of(settings.Recipients.begin(), settings.Recipients.end(),
                     [](const std::string& to) { return mailformat::IsSafeAddress(to); })) {
        Raise(206);
    }
    // A refusal counts against the recipients; a recipient is done only at a 250 reply.
    auto accepted = static_cast<std::ptrdiff_t>(settings.Recipients.size());
    for (const std::string& recipient : settings.Recipients) {
        connection.SendLine("RCPT TO:<" + recipient + ">\r\n");
        while (connection.ReadReply() != 250) {
            --accepted;
        }
    }
    if (accepted <= 0) {
        Raise(305);
    }

    connection.SendLine("DATA\r\n");
    int code = connection.ReadReply();
    while (code == 250) {
        connection.SendLine("DATA\r\n");
        code = connection.ReadReply();
    }
    if (code != 354) {
        Raise(303);
    }
}

void SmtpClient::Content(SmtpConnection& connection, const MailSettings& settings,
                         const Mail& mail) {
    std::time_t now = std::time(nullptr);
    if (now <= 0) {
        Raise(409);
    }
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) {
        Raise(409);
    }
    if (settings.Sender.empty()) {
        Raise(201);
    }
    connection.SendLine(mailformat::HeaderBlock({mailformat::FormatDate(local), mail.senderName,
                                                 settings.Sender, settings.Recipients, mail.subject,
                                                 mailformat::HasEightBit(mail.body)}));
    connection.SendText(mailformat::BodyForWire(mail.body));
    connection.SendLine("\r\n.\r\n");
    if (connection.ReadReply() != 250) {
        Raise(306);
    }
}

} // namespace zlk
