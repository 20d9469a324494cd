/*
 * Runs one SMTP connection over a non-blocking IPv4 socket, in plain text or under TLS. Connect
 * opens the socket. CreateTlsContext and then StartTls wrap it in TLS, and StartTls fails with 414
 * when no context was created first. SendLine and SendText push bytes out through SendSome, and
 * ReadReply pulls bytes in through ReceivePlain or ReceiveTls until smtpreply frames a complete
 * reply. Every wait goes through Wait and PollUntil, which also watch the interrupt descriptor and
 * are bounded by wait_, and while a reply is read also by replyDeadline_. The constructor blocks
 * SIGPIPE in the calling thread and the destructor restores that thread's mask, so both must run
 * on the same thread.
 */
#include "mail/SmtpConnection.h"

#include "log/LogManager.h"
#include "mail/SmtpClientException.h"
#include "mail/SmtpReply.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zlk {
namespace {

using Clock = SmtpConnection::Clock;

// Used when the port given is 0 and the service lookup finds nothing.
constexpr int kDefaultPort = 25;
// Upper bound on one SSL_read; ReadTlsPieces keeps reading while OpenSSL still holds decrypted
// bytes.
constexpr int kTlsPiece = 1024;

// Every failure in this file leaves through here; [[noreturn]] lets callers treat the branch as
// final.
[[noreturn]] void Raise(SmtpError error) {
    throw SmtpClientException(error);
}

// A nonzero port is used as given (587 stays 587); 0 looks up service "mail" over tcp, whose
// s_port is in network byte order, hence ntohs.
int ServicePort(int port) {
    if (port != 0) {
        return port;
    }
    servent entry{};
    servent* found = nullptr;
    // getservbyname_r is the reentrant form and fills this caller-owned buffer; `found` stays null
    // when there is no entry.
    std::array<char, 1024> scratch{};
    if (::getservbyname_r("mail", "tcp", &entry, scratch.data(), scratch.size(), &found) == 0 &&
        found != nullptr) {
        return ntohs(static_cast<std::uint16_t>(found->s_port));
    }
    return kDefaultPort;
}

// A dotted IPv4 literal is taken without any lookup; otherwise getaddrinfo is asked for IPv4
// stream addresses only. An empty host, a failed lookup or an empty list gives false.
bool ResolveIpv4(const std::string& host, in_addr& address) {
    if (::inet_pton(AF_INET, host.c_str(), &address) == 1) {
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 ||
        list == nullptr) {
        return false;
    }
    // Only the first address of the list is used; it is copied out before the list is freed.
    address = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
    ::freeaddrinfo(list);
    return true;
}

} // namespace

// Closes only a descriptor still open; Connect's failure path and the destructor set fd to -1
// after closing, so nothing is closed twice.
SmtpConnection::FdCloser::~FdCloser() {
    if (fd >= 0) {
        ::close(fd);
    }
}

void SmtpConnection::SslCtxFree::operator()(SSL_CTX* ctx) const {
    SSL_CTX_free(ctx);
}

void SmtpConnection::SslFree::operator()(SSL* ssl) const {
    SSL_free(ssl);
}

// Records whether a SIGPIPE was already pending, so the destructor only swallows one raised during
// this connection. It then blocks SIGPIPE for the calling thread and saves the previous mask for
// the destructor.
SmtpConnection::SmtpConnection(std::chrono::milliseconds wait) : wait_(wait) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    sigpipeWasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &savedMask_);
}

SmtpConnection::~SmtpConnection() {
    if (session_ && !tlsFailed_) {
        // Best effort close_notify; the socket is non-blocking, so this never waits.
        ERR_clear_error();
        SSL_shutdown(session_.get());
    }
    // The session is freed before the context it was made from, and the socket is closed only
    // after both, so SSL_shutdown above still had a descriptor to write to.
    session_.reset();
    context_.reset();
    if (socket_.fd >= 0) {
        ::close(socket_.fd);
        socket_.fd = -1;
    }
    // OpenSSL writes to the socket with write(), which raises SIGPIPE on a connection the
    // peer has closed; it was blocked for this connection. Swallow one it raised, then
    // restore the caller's mask.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    if (!sigpipeWasPending_ && sigismember(&pending, SIGPIPE) == 1) {
        timespec zero{};
        // A zero timeout takes the pending SIGPIPE without waiting; left pending, it would be
        // delivered when the mask is restored below, and its default action ends the process.
        sigtimedwait(&pipe, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    ERR_clear_error();
}

// host_ is stored first because StartTls later uses it for SNI and for the certificate check. A
// connect that succeeds at once returns; EINPROGRESS waits up to wait_ for writability, and the
// outcome is then read from SO_ERROR.
void SmtpConnection::Connect(const std::string& host, int port) {
    host_ = host;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Raise(SmtpError::InvalidSocket);
    }
    socket_.fd = fd;
    // Closes and forgets the descriptor before throwing, so after a failed Connect the object
    // holds no socket.
    auto fail = [this](SmtpError error) {
        ::close(socket_.fd);
        socket_.fd = -1;
        Raise(error);
    };

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(ServicePort(port)));
    if (!ResolveIpv4(host, address.sin_addr)) {
        fail(SmtpError::UnknownHost);
    }
    // Non-blocking before connect, so connect returns EINPROGRESS instead of blocking past wait_.
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        fail(SmtpError::NonBlockingFailed);
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return;
    }
    // After EINTR the attempt goes on in the background, so it is waited for like EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR) {
        fail(SmtpError::ConnectFailed);
    }

    short revents = 0;
    // A negative result means poll itself failed (109); zero means the wait ran out (403).
    const int ready = PollUntil(fd, POLLOUT, Clock::now() + wait_, revents);
    if (ready < 0) {
        fail(SmtpError::WaitFailed);
    }
    if (ready == 0) {
        fail(SmtpError::ConnectTimeout);
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0 ||
        (revents & (POLLERR | POLLHUP)) != 0) {
        // The attempt failed (refused, unreachable): the wait's exception condition.
        fail(SmtpError::WaitFailed);
    }
}

// Replacing context_ frees any earlier context. This must run before StartTls, which raises 414
// without a context.
void SmtpConnection::CreateTlsContext() {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    context_.reset(SSL_CTX_new(TLS_client_method()));
    if (!context_) {
        Raise(SmtpError::TlsProblem);
    }
}

// Needs a connected socket and a context. On the non-blocking socket SSL_connect returns WANT_READ
// or WANT_WRITE until the handshake is done, and each such wait gets a fresh wait_. No reply
// deadline is set here, so the whole handshake can take longer than one wait_.
void SmtpConnection::StartTls() {
    if (!context_) {
        Raise(SmtpError::TlsProblem);
    }
    session_.reset(SSL_new(context_.get()));
    if (!session_ || SSL_set_fd(session_.get(), socket_.fd) != 1) {
        // Marks the session as failed so the destructor sends no close_notify on it.
        tlsFailed_ = true;
        Raise(SmtpError::TlsProblem);
    }
    // SSL_MODE_AUTO_RETRY lets OpenSSL retry internally after non-application records.
    SSL_set_mode(session_.get(), SSL_MODE_AUTO_RETRY);
    NameTheServer();
    received_ = 0;
    for (;;) {
        ERR_clear_error();
        int result = SSL_connect(session_.get());
        if (result == 1) {
            ReportUnverifiedServer();
            return;
        }
        switch (SSL_get_error(session_.get(), result)) {
        case SSL_ERROR_WANT_READ:
            Wait(Want::Read, SmtpError::NotResponding);
            break;
        case SSL_ERROR_WANT_WRITE:
            Wait(Want::Write, SmtpError::NotResponding);
            break;
        default:
            tlsFailed_ = true;
            Raise(SmtpError::TlsProblem);
        }
    }
}

int SmtpConnection::PollUntil(int socket, short events, Clock::time_point deadline,
                              short& revents) const {
    for (;;) {
        // The interrupt entry is only passed to poll when interruptFd_ is set; with nfds 1 the
        // second entry is ignored.
        pollfd watch[2] = {{socket, events, 0}, {interruptFd_, POLLIN, 0}};
        // The time left is recomputed on every pass, so restarts after EINTR never extend the
        // deadline. It is rounded up so that 0.4 ms left waits 1 ms rather than 0, and a deadline
        // already past gives a zero timeout that returns at once.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        int ready = ::poll(watch, interruptFd_ >= 0 ? 2 : 1,
                           static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // The interrupt wins over socket readiness: if both are ready in the same poll, 109 is
        // raised.
        if (ready > 0 && interruptFd_ >= 0 && (watch[1].revents & POLLIN) != 0) {
            Raise(SmtpError::WaitFailed); // the process is stopping
        }
        revents = watch[0].revents;
        return ready;
    }
}

void SmtpConnection::NameTheServer() {
    // SNI: harmless, and some servers need it to pick their certificate. Never for an address
    // literal, which the extension does not allow.
    in_addr ipv4{};
    in6_addr ipv6{};
    // The literal check covers IPv4 and IPv6 text. It decides both whether SNI is sent and whether
    // the certificate is checked against an address or a name.
    const bool literal = ::inet_pton(AF_INET, host_.c_str(), &ipv4) == 1 ||
                         ::inet_pton(AF_INET6, host_.c_str(), &ipv6) == 1;
    if (!host_.empty() && !literal) {
        SSL_set_tlsext_host_name(session_.get(), host_.c_str());
    }
    // Verification stays off (the handshake goes on whatever the certificate); the result is
    // still computed, against the system's authorities and the host name, to be logged.
    SSL_CTX_set_default_verify_paths(context_.get());
    SSL_set_verify(session_.get(), SSL_VERIFY_NONE, nullptr);
    if (!host_.empty()) {
        if (literal) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session_.get()), host_.c_str());
        } else {
            SSL_set1_host(session_.get(), host_.c_str());
        }
    }
}

void SmtpConnection::ReportUnverifiedServer() const {
    // This is the outcome OpenSSL computed during the handshake; it is available even though
    // verification did not stop the handshake.
    const long verified = SSL_get_verify_result(session_.get());
    if (verified != X509_V_OK) {
        Log("SmtpClient. Server certificate would not verify, sending anyway: host:%s. "
            "reason:%s.",
            host_.c_str(), X509_verify_cert_error_string(verified));
    }
}

void SmtpConnection::Wait(Want want, SmtpError timeout) {
    // Want::Both, which none of the callers here pass, would wait for either direction.
    auto events = static_cast<short>(want == Want::Read    ? POLLIN
                                     : want == Want::Write ? POLLOUT
                                                           : POLLIN | POLLOUT);
    Clock::time_point deadline = Clock::now() + wait_;
    if (replyDeadline_) {
        // While ReadReply runs, every wait ends no later than the reply's deadline. For example,
        // with wait_ 30 s and a reply begun 25 s ago, this wait lasts at most 5 s.
        deadline = std::min(deadline, *replyDeadline_);
    }
    short revents = 0;
    const int ready = PollUntil(socket_.fd, events, deadline, revents);
    // revents is not checked: readiness, an error or a hangup all return here, and the send or
    // receive that follows reports the actual failure.
    if (ready == 0) {
        Raise(timeout);
    }
    if (ready < 0) {
        Raise(SmtpError::WaitFailed);
    }
}

void SmtpConnection::SendLine(std::string_view text) {
    // The text plus its terminating zero must fit the buffer, so at most 10239 bytes are allowed
    // when kBufferSize is 10240.
    if (text.size() + 1 > kBufferSize) {
        Raise(SmtpError::MessageTooBig);
    }
    std::memcpy(sendBuffer_.data(), text.data(), text.size());
    sendBuffer_[text.size()] = '\0';

    std::size_t sent = 0;
    while (sent < text.size()) {
        std::size_t now = SendSome(sendBuffer_.data() + sent, text.size() - sent);
        // A zero return from SendSome ends the line without an error; the bytes not yet sent are
        // left unsent.
        if (now == 0) {
            return;
        }
        sent += now;
    }
}

void SmtpConnection::SendText(std::string_view text) {
    while (!text.empty()) {
        // Each piece is at most kBufferSize - 1 bytes, the most SendLine accepts. For example,
        // 25000 bytes go out as 10239, 10239 and 4522.
        std::size_t piece = std::min(text.size(), kBufferSize - 1);
        SendLine(text.substr(0, piece));
        text.remove_prefix(piece);
    }
}

// Sends from `data` once the socket takes bytes; returns how many went out (0: the peer
// takes no more).
std::size_t SmtpConnection::SendSome(const char* data, std::size_t size) {
    // Plain path: wait for writability, then send with MSG_NOSIGNAL. EAGAIN, EWOULDBLOCK and EINTR
    // loop back to wait again; any other error raises 102.
    if (!session_) {
        for (;;) {
            Wait(Want::Write, SmtpError::NotResponding);
            ssize_t sent = ::send(socket_.fd, data, size, MSG_NOSIGNAL);
            if (sent >= 0) {
                return static_cast<std::size_t>(sent);
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                Raise(SmtpError::SendFailed);
            }
        }
    }
    // Without SSL_MODE_ENABLE_PARTIAL_WRITE, SSL_write reports success only once all `length`
    // bytes are written. Retries pass the same pointer and length, as OpenSSL requires after a
    // WANT_* result.
    int length = static_cast<int>(std::min<std::size_t>(size, kBufferSize));
    Want want = Want::Write;
    for (;;) {
        Wait(want, SmtpError::NotResponding);
        ERR_clear_error();
        int written = SSL_write(session_.get(), data, length);
        if (written > 0) {
            return static_cast<std::size_t>(written);
        }
        switch (SSL_get_error(session_.get(), written)) {
        // SSL_write may need to read before it can write on; the next wait follows whichever
        // direction it asked for.
        case SSL_ERROR_WANT_READ:
            want = Want::Read;
            break;
        case SSL_ERROR_WANT_WRITE:
            want = Want::Write;
            break;
        default:
            tlsFailed_ = true;
            Raise(SmtpError::TlsProblem);
        }
    }
}

int SmtpConnection::ReadReply() {
    // The wait is for the whole reply, not for each of its bytes.
    replyDeadline_ = Clock::now() + wait_;
    try {
        // Checked before any read, so a reply already buffered by an earlier read returns without
        // waiting.
        while (!TakeCompleteReply()) {
            // 10239 bytes held without a complete reply means the reply cannot fit.
            if (received_ >= kBufferSize - 1) {
                Raise(SmtpError::LackOfMemory);
            }
            if (session_) {
                ReceiveTls();
            } else {
                ReceivePlain();
            }
        }
    } catch (...) {
        // The deadline is cleared on failure as well, so later sends are not bounded by a stale
        // reply deadline.
        replyDeadline_.reset();
        throw;
    }
    replyDeadline_.reset();
    return smtpreply::Code(lastReply_);
}

// Moves the first complete reply out of the receive buffer.
bool SmtpConnection::TakeCompleteReply() {
    // Framing runs over the unconsumed bytes only. The rest is shifted to the front: with 30 bytes
    // held and a 20-byte reply, 10 bytes move and received_ becomes 10.
    std::size_t length = smtpreply::CompleteLength({receiveBuffer_.data(), received_});
    if (length == 0) {
        return false;
    }
    lastReply_.assign(receiveBuffer_.data(), length);
    std::memmove(receiveBuffer_.data(), receiveBuffer_.data() + length, received_ - length);
    received_ -= length;
    return true;
}

// Reads into the space after received_, always keeping one byte for the terminating zero. It
// returns after one successful recv so ReadReply can check the framing again. A result of 0 means
// the peer closed the connection (400).
void SmtpConnection::ReceivePlain() {
    for (;;) {
        Wait(Want::Read, SmtpError::NotResponding);
        ssize_t got =
            ::recv(socket_.fd, receiveBuffer_.data() + received_, kBufferSize - 1 - received_, 0);
        if (got > 0) {
            received_ += static_cast<std::size_t>(got);
            receiveBuffer_[received_] = '\0';
            return;
        }
        if (got == 0) {
            Raise(SmtpError::ConnectionClosed);
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            Raise(SmtpError::ReceiveFailed);
        }
    }
}

// Reads what the TLS layer has: pieces of up to 1024 bytes until nothing more is buffered
// or the receive buffer is full (the caller then decides between a complete reply and 408).
void SmtpConnection::ReceiveTls() {
    // `got` counts the bytes of this call across all its waits; ReadTlsPieces raises 400 on a
    // clean close only when it is still 0.
    std::size_t got = 0;
    Want want = Want::Read;
    for (;;) {
        Wait(want, SmtpError::NotResponding);
        std::optional<Want> again = ReadTlsPieces(got);
        if (!again) {
            return;
        }
        want = *again;
    }
}

// Returns nothing when the chunk is complete, else what to wait for before reading on.
std::optional<SmtpConnection::Want> SmtpConnection::ReadTlsPieces(std::size_t& got) {
    for (;;) {
        // The room keeps one byte for the terminating zero. When the buffer is full, the method
        // returns and leaves ReadReply to choose between a complete reply and 408.
        std::size_t room = kBufferSize - 1 - received_;
        if (room == 0) {
            return std::nullopt;
        }
        ERR_clear_error();
        int piece = SSL_read(session_.get(), receiveBuffer_.data() + received_,
                             static_cast<int>(std::min<std::size_t>(room, kTlsPiece)));
        if (piece > 0) {
            received_ += static_cast<std::size_t>(piece);
            receiveBuffer_[received_] = '\0';
            got += static_cast<std::size_t>(piece);
            // Decrypted bytes already held inside OpenSSL do not make the socket readable, so
            // reading continues while SSL_pending reports any; waiting on poll instead could
            // stall.
            if (SSL_pending(session_.get()) == 0) {
                return std::nullopt;
            }
            continue;
        }
        int error = SSL_get_error(session_.get(), piece);
        switch (error) {
        case SSL_ERROR_WANT_READ:
            return Want::Read;
        case SSL_ERROR_WANT_WRITE:
            return Want::Write;
        case SSL_ERROR_ZERO_RETURN:
            break; // a clean close (close_notify): 400 below when nothing came
        default:
            // A connection cut without close_notify is a TLS fault too: it cannot be told
            // apart from a truncation.
            tlsFailed_ = true;
            Raise(SmtpError::TlsProblem);
        }
        // After a clean close, bytes already read in this call are returned first; the next call
        // meets the close again with got 0 and raises 400.
        if (got == 0) {
            Raise(SmtpError::ConnectionClosed);
        }
        return std::nullopt;
    }
}

} // namespace zlk
