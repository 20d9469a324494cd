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
    std::string smtpHost;                // host name or dotted IPv4 address
    int smtpPort = 25;                   // 0: the port of service "mail", else 25
    std::vector<std::string> recipients; // addresses, in order
    std::string sender;                  // sender address (envelope and "From:")
    bool checkAuth = false;              // log in with AUTH LOGIN
    std::string smtpUser;
    std::string smtpPass;
    MailSecurity securityType = MailSecurity::None;
};

} // namespace zlk
