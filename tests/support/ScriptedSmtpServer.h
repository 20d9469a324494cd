#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using SSL = struct ssl_st;

namespace zlk::test {

// An SMTP server on 127.0.0.1 that says what a test tells it to, for the replies a real
// server will not give. It serves one connection, answering each stage with its default
// reply unless the options override it:
//   GREETING, EHLO, STARTTLS, AUTH, USER (the line after AUTH LOGIN), PASS, MAIL, RCPT,
//   DATA, END (after the end of data), QUIT.
// A reply may hold several lines or several replies; kClose closes the connection instead
// of replying and kSilent sends nothing. A "220" to STARTTLS starts the TLS handshake.
class ScriptedSmtpServer {
public:
    static constexpr const char* kClose = "<close>";
    static constexpr const char* kSilent = "<silent>";

    struct Options {
        bool implicitTls = false;
        bool lineByLine = false; // send each line of a reply on its own, a little apart
        int port = 0;            // 0: any free port
        std::map<std::string, std::string> replies;
    };

    // Throws std::runtime_error when it cannot listen.
    explicit ScriptedSmtpServer(Options options);
    ~ScriptedSmtpServer();
    ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
    ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

    [[nodiscard]] int Port() const { return port_; }
    // Every line the client sent, without its CR LF, after the client has gone.
    std::vector<std::string> Received();

private:
    void Serve();
    void Converse();
    bool ReadLine(std::string& line);
    void Send(const std::string& bytes);
    bool Reply(const std::string& stage);
    bool StartTls();
    void CloseConnection();

    Options options_;
    int listener_ = -1;
    int port_ = 0;
    std::mutex connectionMutex_;
    int connection_ = -1;
    SSL* ssl_ = nullptr;
    std::string pending_;
    std::atomic<bool> stop_{false};
    std::vector<std::string> received_;
    std::thread thread_;
};

} // namespace zlk::test
