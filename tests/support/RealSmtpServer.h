#pragma once

#include "support/TempDir.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace zlk::test {

// aiosmtpd on 127.0.0.1 and a free port, run by smtp_server.py beside this file with
// Debian's interpreter, for the life of the object.
class RealSmtpServer {
public:
    struct Stored {
        std::string message;  // the bytes of the message as the server stored them
        std::string envelope; // "FROM ...", "TO ..." lines, "AUTH ...", "TLS yes|no"
    };

    // `mode`: plain, starttls or tls; `auth`: "user:password" to offer AUTH LOGIN; recipients
    // starting with `refuse` are refused with 550.
    explicit RealSmtpServer(const std::string& mode, const std::string& auth = "",
                            const std::string& refuse = "");
    ~RealSmtpServer();
    RealSmtpServer(const RealSmtpServer&) = delete;
    RealSmtpServer& operator=(const RealSmtpServer&) = delete;

    [[nodiscard]] int Port() const { return port_; }
    // The messages stored so far, in arrival order.
    [[nodiscard]] std::vector<Stored> Messages() const;

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int toServer_ = -1;
    int port_ = 0;
};

} // namespace zlk::test
