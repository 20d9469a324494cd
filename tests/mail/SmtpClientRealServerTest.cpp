// Mails sent to a real SMTP server (aiosmtpd), checked in the bytes it stored.
#include "MailTestSupport.h"
#include "mail/SmtpClient.h"
#include "mail/SmtpClientException.h"
#include "mail/SmtpConnection.h"
#include "support/RealSmtpServer.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <sstream>

namespace zlk {
namespace {

using test::LocalSettings;
using test::RealSmtpServer;

// The Date header varies with the clock, so it is checked against this pattern, including its CR
// LF, and the rest of the message is compared byte for byte.
const std::regex kDateLine("Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
                           "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} "
                           "\\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\r\n");

// A notification as the device list queues it: bare line feeds, no final line break; lines
// starting with "." that a server would swallow without dot-stuffing.
const char* const kBody = "Device name: gw-1\n"
                          "Host Address: https://127.0.0.1:443\n"
                          ".hidden\n"
                          ".\n"
                          "Status: Unavailable";

// The CR LF inside the queued subject arrives as a space, so "Bcc:" stays part of the Subject line
// and adds no header; the empty display name leaves two spaces after "From:"; bare line feeds
// become CR LF, the dot lines arrive whole, and a line end plus an empty line follow the body.
const char* const kStoredAfterDate = "From:  <console@example.com>\r\n"
                                     "To: admin@example.com,ops@example.com\r\n"
                                     "Subject: ZLK report Bcc: intruder@example.com\r\n"
                                     "Content-type: text/plain; charset=US-ASCII\r\n"
                                     "Content-Transfer-Encoding: 7bit\r\n"
                                     "\r\n"
                                     "Device name: gw-1\r\n"
                                     "Host Address: https://127.0.0.1:443\r\n"
                                     ".hidden\r\n"
                                     ".\r\n"
                                     "Status: Unavailable\r\n"
                                     "\r\n";

// mode selects how the server listens, security how the client connects, and auth both whether the
// server demands the login and whether the client sends it.
struct ServerSetup {
    const char* name;
    const char* mode;
    MailSecurity security;
    bool auth;
};

void PrintTo(const ServerSetup& setup, std::ostream* out) {
    *out << setup.name;
}

class RealServerTest : public ::testing::TestWithParam<ServerSetup> {};

TEST_P(RealServerTest, MailArrivesByteForByte) {
    const ServerSetup& setup = GetParam();
    // The second argument is "user:password" for the server to accept; empty means no login.
    RealSmtpServer server(setup.mode, setup.auth ? "robot:s3cret" : "");
    MailSettings settings = LocalSettings(server.Port(), setup.security);
    settings.recipients = {"admin@example.com", "ops@example.com"};
    settings.checkAuth = setup.auth;
    settings.smtpUser = "robot";
    settings.smtpPass = "s3cret";

    SmtpClient client(test::kShortWait);
    client.AddMailAsync("", "ZLK report\r\nBcc: intruder@example.com", kBody);
    client.SendFirst(settings);

    EXPECT_EQ(client.QueuedMails(), 0U);
    auto stored = server.Messages();
    ASSERT_EQ(stored.size(), 1U);
    const std::string& message = stored[0].message;
    // The Date line comes first; dateEnd points just past its CR LF.
    std::size_t dateEnd = message.find("\r\n") + 2;
    EXPECT_TRUE(std::regex_match(message.substr(0, dateEnd), kDateLine)) << message;
    EXPECT_EQ(message.substr(dateEnd), kStoredAfterDate);
    // The server records the envelope one item per line; the AUTH line appears only with a login,
    // and both STARTTLS and implicit TLS must show "TLS yes".
    EXPECT_EQ(stored[0].envelope,
              std::string("FROM console@example.com\n"
                          "TO admin@example.com\n"
                          "TO ops@example.com\n") +
                  (setup.auth ? "AUTH robot\n" : "") +
                  (setup.security == MailSecurity::None ? "TLS no\n" : "TLS yes\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RealServerTest,
    ::testing::Values(ServerSetup{"Plain", "plain", MailSecurity::None, false},
                      ServerSetup{"PlainAuth", "plain", MailSecurity::None, true},
                      ServerSetup{"StartTls", "starttls", MailSecurity::StartTls, false},
                      ServerSetup{"StartTlsAuth", "starttls", MailSecurity::StartTls, true},
                      ServerSetup{"ImplicitTls", "tls", MailSecurity::Tls, false},
                      ServerSetup{"ImplicitTlsAuth", "tls", MailSecurity::Tls, true}),
    [](const auto& p) { return std::string(p.param.name); });

// The same client first sends over STARTTLS, then plainly to the same server; the display name
// with a comma must be quoted, while "gw-2" goes unquoted.
TEST(RealServer, DisplayNameAndNextMailOnAPlainConnectionAfterStartTls) {
    RealSmtpServer server("starttls");
    SmtpClient client(test::kShortWait);
    client.AddMailAsync("Office, 2nd floor", "first", "one");
    client.AddMailAsync("gw-2", "second", "two");
    client.SendFirst(LocalSettings(server.Port(), MailSecurity::StartTls));
    client.SendFirst(LocalSettings(server.Port(), MailSecurity::None));

    auto stored = server.Messages();
    ASSERT_EQ(stored.size(), 2U);
    EXPECT_NE(stored[0].message.find("\r\nFrom: \"Office, 2nd floor\" <console@example.com>\r\n"),
              std::string::npos);
    EXPECT_NE(stored[0].envelope.find("TLS yes"), std::string::npos);
    EXPECT_NE(stored[1].message.find("\r\nFrom: gw-2 <console@example.com>\r\nTo: "),
              std::string::npos);
    EXPECT_NE(stored[1].envelope.find("TLS no"), std::string::npos);
}

// What Python's mail parser reads from a stored message: subject, From display name, body
// text and content type.
std::vector<std::string> Decoded(const std::string& message) {
    // The message goes through a file because the script reads a path; the script's location comes
    // from ZLK_SOURCE_DIR.
    test::TempDir dir;
    test::WriteFile(dir / "mail.eml", message);
    const std::string command = "/usr/bin/python3 " + std::string(ZLK_SOURCE_DIR) +
                                "/tests/mail/read_mail.py " + (dir / "mail.eml");
    // pclose runs as the deleter on every return; a failed popen leaves the pointer null, the read
    // loop is skipped and the result is empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    std::string output;
    char buffer[4096];
    for (std::size_t n = 0; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
        output.append(buffer, n);
    }
    std::vector<std::string> lines;
    std::istringstream text(output);
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    // The first three output lines are hex, two digits per byte, so "4f4b" becomes "OK"; a
    // trailing odd digit is ignored, and the fourth line, the content type, stays as printed.
    for (std::size_t i = 0; i < lines.size() && i < 3; ++i) {
        std::string bytes;
        for (std::size_t at = 0; at + 1 < lines[i].size(); at += 2) {
            bytes += static_cast<char>(std::stoi(lines[i].substr(at, 2), nullptr, 16));
        }
        lines[i] = bytes;
    }
    return lines;
}

TEST(RealServer, NonAsciiNamesSubjectsAndBodiesReadBackAsQueued) {
    RealSmtpServer server("plain");
    const std::string name = "B\xc3\xbcro, 2. OG";
    // With the 30 x's and the multi-byte characters, the subject cannot stay one short 7-bit
    // header line, which exercises encoding and folding.
    const std::string subject = "Ger\xc3\xa4t \xe2\x80\x9e" + name +
                                "\xe2\x80\x9c ist nicht erreichbar \xe2\x80\x94 " +
                                std::string(30, 'x') + " \xc3\xa4\xc3\xb6\xc3\xbc";
    const std::string body = "Ger\xc3\xa4t: " + name + "\nBeschreibung: " + [] {
        std::string umlauts;
        for (int i = 0; i < 60; ++i) {
            umlauts += "\xc3\xa4";
        }
        return umlauts;
    }() + "\n.Punkt am Anfang\nGleich = Zeichen und Leerzeichen am Ende \nEnde";
    SmtpClient client(test::kShortWait);
    client.AddMailAsync(name, subject, body);
    client.SendFirst(LocalSettings(server.Port()));

    auto stored = server.Messages();
    ASSERT_EQ(stored.size(), 1U);
    const std::string& message = stored[0].message;
    // Every line must fit 78 characters and be 7-bit; at = end + 2 steps over each CR LF, and a
    // message not ending in CR LF fails the assert.
    for (std::size_t at = 0, end = 0; at < message.size(); at = end + 2) {
        end = message.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = message.substr(at, end - at);
        EXPECT_LE(line.size(), 78U) << line;
        for (const char c : line) {
            EXPECT_EQ(static_cast<unsigned char>(c) & 0x80U, 0U) << "8-bit byte in " << line;
        }
    }
    const std::vector<std::string> decoded = Decoded(message);
    ASSERT_EQ(decoded.size(), 4U) << message;
    EXPECT_EQ(decoded[0], subject);
    EXPECT_EQ(decoded[1], name);
    // The decoded body ends with the line end and the empty line added after it, as the
    // byte-for-byte tests show.
    EXPECT_EQ(decoded[2], body + "\n\n");
    EXPECT_EQ(decoded[3], "text/plain; utf-8");
}

TEST(RealServer, BodyLargerThanTheSendBufferArrivesWhole) {
    RealSmtpServer server("tls");
    std::string body;
    for (int line = 0; line < 400; ++line) {
        // Every seventh line starts with a dot, so dot-stuffing is exercised throughout a body
        // that spans several send buffers.
        body += (line % 7 == 0 ? "." : "") + std::string(60, static_cast<char>('a' + line % 26));
        body += '\n';
    }
    // Checked against the constant rather than a fixed size, so the body stays larger than two
    // buffers if the buffer grows.
    ASSERT_GT(body.size(), 2 * SmtpConnection::kBufferSize);
    SmtpClient client(test::kShortWait);
    client.AddMailAsync("gw-1", "long", body);
    client.SendFirst(LocalSettings(server.Port(), MailSecurity::Tls));

    auto stored = server.Messages();
    ASSERT_EQ(stored.size(), 1U);
    // Stored as queued, with CR LF line ends (the server undid the dot-stuffing), then the
    // line end after the body and the empty line before the end of data.
    std::string expected;
    for (char c : body) {
        // Bare line feeds in the queued body are expected back as CR LF.
        expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    expected += "\r\n\r\n";
    const std::string& message = stored[0].message;
    // The body starts after the first empty line, which ends the headers.
    EXPECT_EQ(message.substr(message.find("\r\n\r\n") + 4), expected);
}

TEST(RealServer, WrongPasswordFailsWithBadLoginAndKeepsTheMail) {
    RealSmtpServer server("plain", "robot:s3cret");
    MailSettings settings = LocalSettings(server.Port());
    settings.checkAuth = true;
    settings.smtpUser = "robot";
    settings.smtpPass = "wrong";
    SmtpClient client(test::kShortWait);
    client.AddMailAsync("gw-1", "subject", "body");

    try {
        // SendFirst reports the failure by throwing; afterwards the mail is still queued and no
        // send is in progress.
        client.SendFirst(settings);
        FAIL() << "sent with a wrong password";
    } catch (const SmtpClientException& error) {
        EXPECT_EQ(error.Code(), 406);
        EXPECT_STREQ(error.what(), "Bad login or password");
    }
    EXPECT_EQ(client.QueuedMails(), 1U);
    EXPECT_FALSE(client.SendingMail());
    EXPECT_TRUE(server.Messages().empty());
}

TEST(RealServer, ARefusedRecipientEndsInTheReplyWait) {
    RealSmtpServer server("plain", "", "nobody");
    MailSettings settings = LocalSettings(server.Port());
    settings.recipients = {"admin@example.com", "nobody@example.com"};
    SmtpClient client(test::kShortWait);
    client.AddMailAsync("gw-1", "subject", "body");

    try {
        client.SendFirst(settings);
        FAIL() << "sent although a recipient was refused";
    } catch (const SmtpClientException& error) {
        EXPECT_EQ(error.Code(), 402);
    }
    EXPECT_TRUE(server.Messages().empty());
}

} // namespace
} // namespace zlk
