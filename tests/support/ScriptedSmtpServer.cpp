/*
 * Serves one SMTP conversation on a background thread, with replies a test can set stage by stage.
 * The constructor binds a loopback listener, reads back the actual port and starts Serve. Serve
 * polls until stop_ is set, accepts a single connection, runs Converse and then closes. Converse
 * reads CRLF-terminated lines into received_ and sends each stage's reply through Reply. A reply
 * found in options_.replies takes the place of the default. Received joins the thread first, so it
 * waits for the conversation to finish. The destructor sets stop_ and shuts the connection down so
 * a blocked read returns.
 */
#include "support/ScriptedSmtpServer.h"

#include "support/TestTls.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace zlk::test {
namespace {

// Every stage that StageOf returns or Converse sets as the next stage needs an entry here.
// Otherwise at() throws when no override exists.
const std::map<std::string, std::string> kDefaultReplies{
    {"GREETING", "220 scripted ESMTP\r\n"},
    {"EHLO", "250-scripted\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n"},
    {"STARTTLS", "220 Ready to start TLS\r\n"},
    {"AUTH", "334 VXNlcm5hbWU6\r\n"},
    {"USER", "334 UGFzc3dvcmQ6\r\n"},
    {"PASS", "235 2.7.0 Authentication successful\r\n"},
    {"MAIL", "250 OK\r\n"},
    {"RCPT", "250 OK\r\n"},
    {"DATA", "354 End data with <CR><LF>.<CR><LF>\r\n"},
    {"END", "250 OK: queued\r\n"},
    {"QUIT", "221 Bye\r\n"},
    {"UNKNOWN", "500 Command unrecognized\r\n"},
};

std::string StageOf(const std::string& line) {
    // A case-sensitive prefix test. "ehlo" or "HELO" both become UNKNOWN.
    for (const char* command : {"EHLO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "QUIT"}) {
        if (line.rfind(command, 0) == 0) {
            return command;
        }
    }
    return "UNKNOWN";
}

} // namespace

ScriptedSmtpServer::ScriptedSmtpServer(Options options) : options_(std::move(options)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port. getsockname below reads it back into address.
    address.sin_port = htons(static_cast<std::uint16_t>(options_.port));
    socklen_t length = sizeof address;
    int reuse = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        throw std::runtime_error("scripted server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, after every member that Serve reads has been set.
    thread_ = std::thread([this] { Serve(); });
}

ScriptedSmtpServer::~ScriptedSmtpServer() {
    // stop_ ends Serve's poll loop within 50 ms. Shutting the socket down wakes a blocked recv or
    // SSL_read, so the join does not wait for the 10 s receive time-out.
    stop_ = true;
    {
        std::lock_guard lock(connectionMutex_);
        if (connection_ >= 0) {
            ::shutdown(connection_, SHUT_RDWR);
        }
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(listener_);
}

// received_ is only read after the thread has ended, so no lock is needed. After the join, the
// destructor finds the thread not joinable and skips its own join.
std::vector<std::string> ScriptedSmtpServer::Received() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return received_;
}

void ScriptedSmtpServer::Serve() {
    pollfd watch{listener_, POLLIN, 0};
    while (!stop_) {
        // The short poll lets stop_ be checked every 50 ms while no client has connected.
        if (::poll(&watch, 1, 50) <= 0) {
            continue;
        }
        int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            continue;
        }
        // With SO_RCVTIMEO set, a recv with no data for 10 s fails, which ends the conversation.
        timeval limit{10, 0}; // never hang a test for long
        ::setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        {
            std::lock_guard lock(connectionMutex_);
            connection_ = accepted;
        }
        Converse();
        CloseConnection();
        // Only one connection is served. Later clients stay in the backlog without an answer.
        return;
    }
}

void ScriptedSmtpServer::Converse() {
    // With implicit TLS, the handshake comes before the greeting.
    if (options_.implicitTls && !StartTls()) {
        return;
    }
    if (!Reply("GREETING")) {
        return;
    }
    std::string line;
    std::string next; // the stage of the next line when it is not a command
    while (ReadLine(line)) {
        received_.push_back(line);
        // next overrides the prefix match for the lines of AUTH LOGIN, which are not commands. For
        // example, "AUTH LOGIN" answered with 334 makes the next line USER. USER answered with 334
        // makes the line after that PASS.
        std::string stage = next.empty() ? StageOf(line) : next;
        next.clear();
        if (!Reply(stage)) {
            return;
        }
        // The same lookup Reply made. Its code decides what follows, so an AUTH override that does
        // not start with 334 treats the next line as a command again.
        const std::string& reply = options_.replies.contains(stage) ? options_.replies.at(stage)
                                                                    : kDefaultReplies.at(stage);
        // The handshake starts only after a reply beginning with 220. After any other STARTTLS
        // reply, the conversation stays plain.
        if (stage == "STARTTLS" && reply.rfind("220", 0) == 0 && !StartTls()) {
            return;
        }
        if (stage == "AUTH" && reply.rfind("334", 0) == 0) {
            next = "USER";
        } else if (stage == "USER" && reply.rfind("334", 0) == 0) {
            next = "PASS";
        } else if (stage == "DATA" && reply.rfind("354", 0) == 0) {
            bool ended = false;
            // Message lines are recorded as sent, up to a line holding a single dot.
            while (!ended && ReadLine(line)) {
                received_.push_back(line);
                ended = line == ".";
            }
            // A client that leaves during the data gets no END reply.
            if (!ended || !Reply("END")) {
                return;
            }
        } else if (stage == "QUIT") {
            return;
        }
    }
}

// False when the conversation is to end here.
bool ScriptedSmtpServer::Reply(const std::string& stage) {
    const std::string& reply =
        options_.replies.contains(stage) ? options_.replies.at(stage) : kDefaultReplies.at(stage);
    // Compared by content, since reply is a std::string and kClose is a C string.
    if (reply == kClose) {
        return false;
    }
    if (reply == kSilent) {
        return true;
    }
    if (!options_.lineByLine) {
        Send(reply);
        return true;
    }
    // Each piece ends just after its CR LF, and trailing text without one goes last. The default
    // EHLO reply goes as three sends, 20 ms apart.
    for (std::size_t start = 0; start < reply.size();) {
        std::size_t end = reply.find("\r\n", start);
        end = end == std::string::npos ? reply.size() : end + 2;
        Send(reply.substr(start, end - start));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        start = end;
    }
    return true;
}

// pending_ keeps bytes past the first CR LF, so several commands that arrive in one read are still
// returned one line at a time.
bool ScriptedSmtpServer::ReadLine(std::string& line) {
    for (;;) {
        std::size_t end = pending_.find("\r\n");
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 2);
            return true;
        }
        char chunk[4096];
        long got = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk)
                                   : ::recv(connection_, chunk, sizeof chunk, 0);
        // Zero means the peer closed. A negative value is an error or the receive time-out.
        if (got <= 0) {
            return false;
        }
        pending_.append(chunk, static_cast<std::size_t>(got));
    }
}

void ScriptedSmtpServer::Send(const std::string& bytes) {
    if (ssl_ != nullptr) {
        SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    } else {
        ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
}

bool ScriptedSmtpServer::StartTls() {
    // One context is built on first use and shared by every server in the program. Static local
    // initialisation runs once, even across threads.
    static SslCtxPtr context = MakeServerContext();
    // Plain bytes read before the handshake must not be taken for decrypted lines.
    pending_.clear();
    ssl_ = SSL_new(context.get());
    SSL_set_fd(ssl_, connection_);
    return SSL_accept(ssl_) == 1;
}

void ScriptedSmtpServer::CloseConnection() {
    // Held because the destructor takes the same mutex to shut connection_ down from another
    // thread.
    std::lock_guard lock(connectionMutex_);
    if (ssl_ != nullptr) {
        SSL_free(ssl_); // no close_notify: the peer sees the connection simply end
        ssl_ = nullptr;
    }
    if (connection_ >= 0) {
        ::close(connection_);
        connection_ = -1;
    }
}

} // namespace zlk::test
