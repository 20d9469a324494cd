// Implicit TLS to a server that records the name asked for: the client names the server (SNI)
// unless it was given an address, verifies nothing, and logs once per connection that the
// server's certificate would not verify.

#include "MailTestSupport.h"
#include "log/LogManager.h"
#include "mail/SmtpClient.h"
#include "mail/SmtpClientException.h"
#include "support/ScriptPeer.h"
#include "support/TestTls.h"

#include <gtest/gtest.h>

namespace zlk {
namespace {

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(SmtpServerNameTest, NamesTheServerAndLogsAnUnverifiedCertificateOncePerConnection) {
    test::TempDir dir;
    test::WriteFile(dir / "cert.pem", test::TestCertificate::Get().certificatePem);
    test::WriteFile(dir / "key.pem", test::TestCertificate::Get().keyPem);
    const test::ScriptPeer probe({std::string(ZLK_SOURCE_DIR) + "/tests/mail/sni_probe.py",
                                  "--cert", dir / "cert.pem", "--key", dir / "key.pem", "--out",
                                  dir / "names.txt"});
    const int port = std::stoi(probe.Words().at(0));
    {
        LogManager log(dir / "mail.log");
        InstallLogManager(&log);
        for (const char* host : {"localhost", "127.0.0.1"}) {
            MailSettings settings = test::LocalSettings(port, MailSecurity::Tls);
            settings.smtpHost = host;
            SmtpClient client(test::kShortWait);
            client.AddMailAsync("gw-1", "subject", "body");
            try {
                client.SendFirst(settings);
                ADD_FAILURE() << "sent to a server that turns every mail away";
            } catch (const SmtpClientException& error) {
                EXPECT_EQ(error.Code(), 401) << host; // the handshake itself went through
            }
        }
        InstallLogManager(nullptr);
    }
    EXPECT_EQ(test::ReadFile(dir / "names.txt"), "localhost\nnone\n");
    const std::string log = test::ReadFile(dir / "mail00.log");
    EXPECT_EQ(Count(log, "Server certificate would not verify"), 2U) << log;
    EXPECT_EQ(Count(log, "host:localhost."), 1U) << log;
}

} // namespace
} // namespace zlk
