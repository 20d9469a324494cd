#pragma once

// A tiny HTTP peer for replies and timings a real server will not give: it records the raw
// request bytes and answers as each test scripts it (split writes, stalls, slow reads, odd
// status codes). Listens on 127.0.0.1 only; serves one connection at a time on its own thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zlk::test {

// One accepted connection.
class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Up to `capacity` bytes; 0 at end of stream or after `timeout` without data.
    std::size_t Read(char* buffer, std::size_t capacity,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool Send(std::string_view bytes);
    // Waits until the client closes the connection (or `limit` passes); returns the wait.
    std::chrono::milliseconds WaitForClose(std::chrono::milliseconds limit);
    // Reads nothing until the client hangs up (or `limit` passes): a device that stalls.
    void HoldUnread(std::chrono::milliseconds limit);

private:
    int fd_;
};

// The request as received: the head up to its blank line, and the body bytes that followed.
struct RecordedRequest {
    std::string head;
    std::string body;
    std::uint64_t contentLength = 0; // as announced
    bool complete = false;           // the whole announced body arrived

    [[nodiscard]] std::string Header(const std::string& name) const;
    [[nodiscard]] std::vector<std::string> HeaderNames() const;
};

// Reads a request head and then `bodyLimit` body bytes at most (all of it by default).
RecordedRequest ReadRequest(Connection& connection, std::uint64_t bodyLimit = UINT64_MAX);

// "HTTP/1.1 <status>\r\nContent-Length: <n>\r\nConnection: close\r\n\r\n<body>"
std::string HttpResponse(int status, std::string_view body);

class ScriptedServer {
public:
    using Script = std::function<void(Connection&)>;

    // `receiveBuffer`: SO_RCVBUF of accepted connections (0: the system's), to make a slow
    // reader really slow.
    explicit ScriptedServer(Script script, int receiveBuffer = 0);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    [[nodiscard]] std::uint16_t Port() const { return port_; }
    [[nodiscard]] int Connections() const { return connections_.load(); }
    // The last request read with Record() by the script.
    void Record(const RecordedRequest& request);
    [[nodiscard]] RecordedRequest Last() const;

private:
    void Serve();

    Script script_;
    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    RecordedRequest last_;
    std::thread thread_;
};

} // namespace zlk::test
