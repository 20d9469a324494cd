#pragma once

// A peer on 127.0.0.1 that accepts connections and, on each, sends its text one byte at a time
// with a pause between bytes (or nothing at all with an empty text), repeating the text until
// the client hangs up: a server that keeps a client waiting without ever finishing a reply.
// Each connection is served for at most two minutes.

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zlk::test {

class DrippingServer {
public:
    DrippingServer(std::string text, std::chrono::milliseconds pause)
        : text_(std::move(text)), pause_(pause) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        if (listener_ < 0 || ::bind(listener_, raw, length) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, raw, &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~DrippingServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    DrippingServer(const DrippingServer&) = delete;
    DrippingServer& operator=(const DrippingServer&) = delete;

    [[nodiscard]] int Port() const { return port_; }

private:
    void Serve() {
        while (!stop_) {
            pollfd watch{listener_, POLLIN, 0};
            if (::poll(&watch, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                Drip(client);
                ::close(client);
            }
        }
    }
    void Drip(int client) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        for (std::size_t at = 0; !stop_ && std::chrono::steady_clock::now() < end; ++at) {
            if (!text_.empty() && ::send(client, &text_[at % text_.size()], 1, MSG_NOSIGNAL) != 1) {
                return;
            }
            // Waits the pause, returning early when the client hangs up.
            pollfd watch{client, POLLIN, 0};
            char byte = 0;
            if (::poll(&watch, 1, static_cast<int>(pause_.count())) > 0 &&
                ::recv(client, &byte, 1, MSG_DONTWAIT) == 0) {
                return;
            }
        }
    }

    std::string text_;
    std::chrono::milliseconds pause_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace zlk::test
