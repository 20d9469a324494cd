/*
 * Implements the scripted HTTP peer for the exchange tests: a TCP listener on a kernel-chosen
 * loopback port, served by one background thread. Serve accepts one connection at a time and runs
 * the script on it, on that thread, before it accepts the next; the Connection closes its socket
 * when the script returns. The destructor wakes the thread through a pipe and joins it, so it
 * waits for a running script to return. ReadRequest parses what a client sent into a
 * RecordedRequest, and Record and Last share the last such request with the test thread under a
 * mutex.
 */
#include "ScriptedServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace zlk::test {
namespace {

// A timeout, an error and an interrupted poll all read as not readable.
bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

} // namespace

// The Connection owns its socket, and each accepted one is closed once the script is done with it.
Connection::~Connection() {
    ::close(fd_);
}

std::size_t Connection::Read(char* buffer, std::size_t capacity,
                             std::chrono::milliseconds timeout) {
    // A return of 0 means timeout, end of stream or error alike; callers cannot tell them apart.
    if (!WaitReadable(fd_, timeout)) {
        return 0;
    }
    const ssize_t n = ::recv(fd_, buffer, capacity, 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool Connection::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        // send can take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into a false return instead of SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Throws away whatever the client sends until it closes or the limit runs out, and returns the
// time spent; a result at or above the limit means the client never closed.
std::chrono::milliseconds Connection::WaitForClose(std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    char sink[4096];
    for (;;) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        if (spent >= limit) {
            return spent;
        }
        if (WaitReadable(fd_, limit - spent)) {
            const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
            if (n <= 0) {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
            }
        }
    }
}

// Unlike WaitForClose this reads nothing, so sent data stays queued and a writing client can
// stall. It returns when the client hangs up or the limit runs out, checking every 20 ms.
void Connection::HoldUnread(std::chrono::milliseconds limit) {
    pollfd entry{fd_, POLLRDHUP, 0};
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // POLLIN stays set while data waits unread, so watch for the hang-up alone.
        if (::poll(&entry, 1, 20) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            return;
        }
    }
}

// Matching ignores case and needs the colon right after the name, so "Content-Length" does not
// match "Content-Length-X". Only leading spaces are trimmed from the value.
std::string RecordedRequest::Header(const std::string& name) const {
    const std::string wanted = Lower(name) + ":";
    // Starting after the first CRLF skips the request line.
    std::size_t pos = head.find("\r\n");
    // The head ends with an empty line, so the last step takes an empty line and then stops with
    // pos at the end of head.
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const std::size_t end = head.find("\r\n", pos + 2);
        const std::string line = head.substr(pos + 2, end - pos - 2);
        if (Lower(line).rfind(wanted, 0) == 0) {
            std::string value = line.substr(wanted.size());
            value.erase(0, value.find_first_not_of(' '));
            return value;
        }
        pos = end;
    }
    // A missing header and one with an empty value both give an empty string.
    return {};
}

std::vector<std::string> RecordedRequest::HeaderNames() const {
    std::vector<std::string> names;
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const std::size_t end = head.find("\r\n", pos + 2);
        const std::string line = head.substr(pos + 2, end - pos - 2);
        if (!line.empty()) {
            // Names keep their order and the case they were sent in; a line without a colon yields
            // the whole line.
            names.push_back(line.substr(0, line.find(':')));
        }
        pos = end;
    }
    return names;
}

RecordedRequest ReadRequest(Connection& connection, std::uint64_t bodyLimit) {
    RecordedRequest request;
    std::string data;
    char buffer[65536];
    std::size_t headEnd = std::string::npos;
    // Reads until the blank line that ends the head; bytes past it in the same read already belong
    // to the body.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const std::size_t n = connection.Read(buffer, sizeof buffer);
        // The client went quiet or closed before the head ended: the partial head is kept and no
        // body is read.
        if (n == 0) {
            request.head = data;
            return request;
        }
        data.append(buffer, n);
    }
    request.head = data.substr(0, headEnd + 4);
    request.body = data.substr(headEnd + 4);
    const std::string length = request.Header("Content-Length");
    // stoull throws on a Content-Length that is not a number.
    request.contentLength = length.empty() ? 0 : std::stoull(length);
    // bodyLimit caps how much is read. With Content-Length 100000 and bodyLimit 4096, reading
    // stops once the body holds 4096 bytes or more, and complete is false.
    const std::uint64_t want = std::min(request.contentLength, bodyLimit);
    while (request.body.size() < want) {
        const std::size_t n =
            connection.Read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(
                                        sizeof buffer, want - request.body.size())));
        if (n == 0) {
            break;
        }
        request.body.append(buffer, n);
    }
    // Compared against the announced length, not the limit, so a body cut off by bodyLimit or by
    // the client never counts as complete.
    request.complete = request.body.size() == request.contentLength;
    return request;
}

std::string HttpResponse(int status, std::string_view body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " Scripted\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back into
// address and port_.
ScriptedServer::ScriptedServer(Script script, int receiveBuffer) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (receiveBuffer > 0) {
        // Inherited by accepted sockets: a small window makes a slow reader really slow.
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // The pipe is what the destructor writes to, waking Serve out of its unbounded poll.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    // Started last, so the thread sees the listener and both pipe ends already set.
    thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
    const char stop = 's';
    // One byte is enough to wake Serve; join then waits for any script still running.
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite_, &stop, 1);
    thread_.join();
    ::close(listener_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

// Scripts run on the server thread while tests read the result on theirs, hence the mutex.
void ScriptedServer::Record(const RecordedRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = request;
}

RecordedRequest ScriptedServer::Last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

void ScriptedServer::Serve() {
    for (;;) {
        pollfd entries[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        // The wake pipe is checked before the listener, so a stop wins even when a connection is
        // waiting.
        if ((entries[1].revents & POLLIN) != 0) {
            return;
        }
        // Also reached after EINTR, when no revents were set.
        if ((entries[0].revents & POLLIN) == 0) {
            continue;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Counts every accepted connection, before its script runs.
        ++connections_;
        Connection connection(fd);
        // The script runs to its end before the next accept, so connections are served strictly
        // one after another.
        script_(connection);
    }
}

} // namespace zlk::test
