/*
 * Gives each SmtpError its fixed English text from a constant table searched from the front. A
 * code that has no entry in the table, or a value outside the enumeration, gets a common fallback
 * text. The returned pointers are string literals, so callers may keep them without copying.
 */
#include "mail/SmtpError.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zlk {
namespace {

// The array's size must equal the number of entries. An extra entry does not compile, and a size
// above the count leaves value-initialised entries that pair error value 0 with a null text. Order
// does not matter to the search.
constexpr std::array<std::pair<SmtpError, const char*>, 38> kErrorTexts{{
    {SmtpError::SocketLibraryStartup, "Unable to initialise winsock2"},
    {SmtpError::SocketLibraryVersion, "Wrong version of the winsock2"},
    {SmtpError::SendFailed, "Function send() failed"},
    {SmtpError::ReceiveFailed, "Function recv() failed"},
    {SmtpError::ConnectFailed, "Function connect failed"},
    {SmtpError::UnknownHost, "Unable to determine remote server"},
    {SmtpError::InvalidSocket, "Invalid winsock2 socket"},
    {SmtpError::HostNameFailed, "Function hostname() failed"},
    {SmtpError::NonBlockingFailed, "Function ioctlsocket() failed"},
    {SmtpError::ImproperIpv4, "Improper IPv4 address"},
    {SmtpError::UndefinedHeader, "Undefined message header"},
    {SmtpError::UndefinedSender, "Undefined mail sender"},
    {SmtpError::UndefinedSubject, "Undefined message subject"},
    {SmtpError::UndefinedRecipients, "Undefined at least one reciepent"},
    {SmtpError::UndefinedUser, "Undefined user login"},
    {SmtpError::UndefinedPassword, "Undefined user password"},
    {SmtpError::UndefinedRecipientMail, "Undefined recipent mail"},
    {SmtpError::MailFromRefused, "Server returned error after sending MAIL FROM"},
    {SmtpError::EhloRefused, "Server returned error after sending EHLO"},
    {SmtpError::AuthLoginRefused, "Server returned error after sending AUTH LOGIN"},
    {SmtpError::DataRefused, "Server returned error after sending DATA"},
    {SmtpError::QuitRefused, "Server returned error after sending QUIT"},
    {SmtpError::RcptToRefused, "Server returned error after sending RCPT TO"},
    {SmtpError::MessageBodyRefused, "Error in message body"},
    {SmtpError::ConnectionClosed, "Server has closed the connection"},
    {SmtpError::NotReady, "Server is not ready"},
    {SmtpError::NotResponding, "Server not responding"},
    {SmtpError::FileNotExist, "File not exist"},
    {SmtpError::MessageTooBig, "Message is too big"},
    {SmtpError::BadLogin, "Bad login or password"},
    {SmtpError::UnexpectedReply, "Undefined xyz SMTP response"},
    {SmtpError::LackOfMemory, "Lack of memory"},
    {SmtpError::TimeFailed, "time() error"},
    {SmtpError::ReceiveBufferEmpty, "RecvBuf is empty"},
    {SmtpError::SendBufferEmpty, "SendBuf is empty"},
    {SmtpError::LineOutOfMessage, "Specified line number is out of message size"},
    {SmtpError::StartTlsRefused, "Server returned error after sending STARTTLS"},
    {SmtpError::TlsProblem, "SSL problem"},
}};

} // namespace

const char* SmtpErrorText(SmtpError error) noexcept {
    // Linear search in which the first matching entry wins; 38 entries keep the cost small.
    const auto* found = std::find_if(kErrorTexts.begin(), kErrorTexts.end(),
                                     [error](const auto& entry) { return entry.first == error; });
    // Any value without an entry, for example static_cast<SmtpError>(999), gets the fallback
    // literal, so the result is never null.
    return found != kErrorTexts.end() ? found->second : "SMTP: Undefined error id";
}

} // namespace zlk
