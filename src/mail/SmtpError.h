#pragma once

namespace zlk {

// Why a mail transaction failed. The numbers are the codes the log and the mail settings'
// users know; the names say which step failed. Codes without a text of their own (WaitFailed,
// ConnectTimeout) read "SMTP: Undefined error id". Some codes name failures that cannot happen
// on this platform (the socket library's start-up); they keep their place in the table.
enum class SmtpError : int {
    SocketLibraryStartup = 100,
    SocketLibraryVersion = 101,
    SendFailed = 102,
    ReceiveFailed = 103,
    ConnectFailed = 104,
    UnknownHost = 105,
    InvalidSocket = 106,
    HostNameFailed = 107,
    NonBlockingFailed = 108,
    WaitFailed = 109,
    ImproperIpv4 = 110,
    UndefinedHeader = 200,
    UndefinedSender = 201,
    UndefinedSubject = 202,
    UndefinedRecipients = 203,
    UndefinedUser = 204,
    UndefinedPassword = 205,
    UndefinedRecipientMail = 206,
    MailFromRefused = 300,
    EhloRefused = 301,
    AuthLoginRefused = 302,
    DataRefused = 303,
    QuitRefused = 304,
    RcptToRefused = 305,
    MessageBodyRefused = 306,
    ConnectionClosed = 400,
    NotReady = 401,
    NotResponding = 402,
    ConnectTimeout = 403,
    FileNotExist = 404,
    MessageTooBig = 405,
    BadLogin = 406,
    UnexpectedReply = 407,
    LackOfMemory = 408,
    TimeFailed = 409,
    ReceiveBufferEmpty = 410,
    SendBufferEmpty = 411,
    LineOutOfMessage = 412,
    StartTlsRefused = 413,
    TlsProblem = 414,
};

// The fixed text of an error; never null, static storage.
const char* SmtpErrorText(SmtpError error) noexcept;

} // namespace zlk
