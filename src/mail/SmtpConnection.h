#pragma once

#include "mail/SmtpError.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;

namespace zlk {

// One SMTP connection: a non-blocking IPv4 TCP socket, optionally under TLS (from the first
// byte or after STARTTLS), with the fixed send and receive buffers. Every wait for the peer
// lasts at most `wait`; every failure throws SmtpClientException with its code.
//
// Owns the socket, the TLS context and the TLS session; all are released by the destructor,
// so each transaction starts on a fresh plain connection. Not thread-safe: one thread at a time.
class SmtpConnection {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kBufferSize = 10240;

    explicit SmtpConnection(std::chrono::milliseconds wait);
    ~SmtpConnection();
    SmtpConnection(const SmtpConnection&) = delete;
    SmtpConnection& operator=(const SmtpConnection&) = delete;
    SmtpConnection(SmtpConnection&&) = delete;
    SmtpConnection& operator=(SmtpConnection&&) = delete;

    // A descriptor that becomes readable when the transaction must end at once (the process is
    // stopping): every wait also watches it and then raises 109. Borrowed; -1 for none.
    void SetInterrupt(int fd) { interruptFd_ = fd; }

    // TCP connection to host:port (port 0: service "mail", else 25). Codes 104 to 106, 108,
    // 109 (wait failed or the connection attempt failed), 403 (not connected within the wait).
    void Connect(const std::string& host, int port);

    // Creates the TLS context (414 on failure); the handshake is a separate step.
    void CreateTlsContext();
    // TLS handshake over the connected socket; afterwards every byte goes through TLS. Bytes
    // received in plain text before it are dropped: nothing from before the handshake may be
    // read as if it had come protected. Sends the host name given to Connect as SNI (unless it
    // is an address). The server's certificate is not verified: a certificate that would not
    // verify (authority, dates, host name) is logged once for the connection and accepted.
    // Codes 414, 402, 109.
    void StartTls();

    // Sends one command line or the header block through the send buffer; the text must fit
    // with its terminating zero (405 otherwise). Codes 102, 402, 109, 414.
    void SendLine(std::string_view text);
    // Sends any amount of text through the send buffer, one buffer-full at a time.
    void SendText(std::string_view text);

    // Reads one complete reply (all lines of a multi-line reply) and returns its code, the
    // number formed by its first three characters (-1 when those are not digits). Bytes after
    // the reply stay for the next read. A reply that does not fit in the receive buffer
    // raises 408; a closed connection 400 (414 when TLS ends without close_notify); no complete
    // reply within the wait 402, however many bytes of it came meanwhile (a server dripping
    // bytes cannot stretch the wait).
    int ReadReply();
    // The text of the last reply read.
    [[nodiscard]] std::string_view LastReply() const { return lastReply_; }

private:
    enum class Want { Read, Write, Both };
    struct FdCloser {
        int fd = -1;
        FdCloser() = default;
        ~FdCloser();
        FdCloser(const FdCloser&) = delete;
        FdCloser& operator=(const FdCloser&) = delete;
        FdCloser(FdCloser&&) = delete;
        FdCloser& operator=(FdCloser&&) = delete;
    };
    struct SslCtxFree {
        void operator()(SSL_CTX* ctx) const;
    };
    struct SslFree {
        void operator()(SSL* ssl) const;
    };

    void NameTheServer();
    void ReportUnverifiedServer() const;
    void Wait(Want want, SmtpError timeout);
    // poll(2) on `socket` and the interrupt descriptor until `deadline`; raises 109 when
    // interrupted, else returns poll's result, `revents` the socket's events.
    int PollUntil(int socket, short events, Clock::time_point deadline, short& revents) const;
    std::size_t SendSome(const char* data, std::size_t size);
    void ReceiveChunk();
    void ReceivePlain();
    void ReceiveTls();
    std::optional<Want> ReadTlsPieces(std::size_t& got);
    bool TakeCompleteReply();

    std::chrono::milliseconds wait_;
    int interruptFd_ = -1;
    std::optional<Clock::time_point> replyDeadline_; // while a reply is read
    std::string host_; // as given to Connect: SNI and the name the certificate is checked for
    sigset_t savedMask_{};
    bool sigpipeWasPending_ = false;
    bool tlsFailed_ = false; // no close_notify after a fatal TLS error
    FdCloser socket_;
    std::unique_ptr<SSL_CTX, SslCtxFree> context_;
    std::unique_ptr<SSL, SslFree> session_;
    std::array<char, kBufferSize> sendBuffer_{};
    std::array<char, kBufferSize> receiveBuffer_{};
    std::size_t received_ = 0; // bytes in receiveBuffer_ not yet taken as a reply
    std::string lastReply_;
};

} // namespace zlk
