#pragma once

#include <string>
#include <vector>

namespace zlk {

// How the connection to the mail server is protected.
enum class MailSecurity : int {
    None = 0,     // plain TCP
    StartTls = 1, // plain TCP upgraded with STARTTLS after the first EHLO
    Tls = 2,      // TLS from the first byte
};

// The mail settings the SMTP client reads for each transaction. The settings layer fills it
// from the application settings (already corrected and with the recipients split); the
// client takes a copy per mail, so changes reach the next mail.
struct MailSettings {
    std::string SmtpHost;                // host name or dotted IPv4 address
    int SmtpPort = 25;                   // 0: the port of service "mail", else 25
    std::vector<std::string> Recipients; // addresses, in order
    std::string Sender;                  // sender address (envelope and "From:")
    bool CheckAuth = false;              // log in with AUTH LOGIN
    std::string SmtpUser;
    std::string SmtpPass;
    MailSecurity SecurityType = MailSecurity::None;
};

} // namespace zlk
