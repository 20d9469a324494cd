// zlkctl watch against simulated devices and a real SMTP server: the report mails go out when
// a device goes down and when it comes back, only for devices that send mail. Slow: the check
// period cannot be set below 20 seconds, and the "Available" mail needs a second poll.

#include "ZlkctlFixture.h"
#include "support/DrippingServer.h"
#include "support/RealSmtpServer.h"

#include <csignal>

namespace zlk::test {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

class ZlkctlWatch : public ZlkctlFixture {};

TEST_F(ZlkctlWatch, ReportMailsWhenADeviceGoesDownAndComesBack) {
    RealSmtpServer server("plain");
    const std::size_t office = AddDevice("office");
    const std::size_t quiet = AddDevice("quiet");
    const std::size_t steady = AddDevice("steady");
    WriteWorkspace();
    for (const char* name : {"office", "steady"}) {
        ASSERT_EQ(Run({"-w", workspace, "devices", "edit", name, "--send-mail"}).status, 0);
    }
    for (const Strings& set :
         {Strings{"SmtpHost", "127.0.0.1"}, Strings{"SmtpPort", std::to_string(server.Port())},
          Strings{"Recipients", "noc@example.com"}, Strings{"Sender", "console@example.com"},
          Strings{"SecurityType", "0"}, Strings{"CheckAuth", "0"}, Strings{"PingTimeout", "20"},
          Strings{"UnsuccessfullPolls", "1"}}) {
        ASSERT_EQ(Run({"settings", "set", set[0], set[1]}).status, 0) << set[0];
    }
    // office and quiet are down from the start: their first failed poll reports at once.
    sim.SetBehaviour(office, {.down = true});
    sim.SetBehaviour(quiet, {.down = true});

    auto zlkctl = env.Start({"-w", workspace, "watch"});
    auto waitMails = [&](std::size_t count, std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (server.Messages().size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        return server.Messages().size() >= count;
    };
    ASSERT_TRUE(waitMails(1, 15s)) << zlkctl->Out() << zlkctl->Err();
    ASSERT_TRUE(zlkctl->WaitForOutput("office  Unavailable", 5s)) << zlkctl->Out();
    sim.SetBehaviour(office, {});
    // The next poll, a check period after the first, finds it back.
    ASSERT_TRUE(waitMails(2, 30s)) << zlkctl->Out() << zlkctl->Err();
    ASSERT_TRUE(zlkctl->WaitForOutput("office  Available", 5s)) << zlkctl->Out();

    zlkctl->Signal(SIGINT);
    EXPECT_EQ(zlkctl->Wait(15s), 0) << zlkctl->Out() << zlkctl->Err();
    EXPECT_NE(zlkctl->Err().find("watching 3 devices every 20 s"), std::string::npos)
        << zlkctl->Err();

    // Only office's two mails: quiet does not send mail, steady never changed.
    auto stored = server.Messages();
    ASSERT_EQ(stored.size(), 2U) << zlkctl->Out();
    const std::string address = "http://127.0.0.1:" + std::to_string(sim.Port(office));
    const std::pair<std::string, std::string> expected[] = {
        {"ZLK report [Device \"office\" is \"Unavailable\"]",
         "Device name: office\r\nHost Address: " + address + "\r\nStatus: Unavailable"},
        {"ZLK report [Device \"office\" is \"Available\"]",
         "Device name: office\r\nHost Address: " + address + "\r\nStatus: Available"},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string& message = stored[i].message;
        EXPECT_NE(message.find("\r\nSubject: " + expected[i].first + "\r\n"), std::string::npos)
            << message;
        EXPECT_NE(message.find(expected[i].second), std::string::npos) << message;
        EXPECT_NE(message.find("From: office <console@example.com>"), std::string::npos) << message;
        EXPECT_NE(stored[i].envelope.find("TO noc@example.com"), std::string::npos);
    }
    const std::string out = zlkctl->Out();
    EXPECT_NE(out.find("office  mail queued  (ZLK report [Device \"office\" is \"Unavailable\"])"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("quiet  Unavailable"), std::string::npos) << out;
    EXPECT_EQ(out.find("quiet  mail queued"), std::string::npos) << out;
    EXPECT_NE(out.find("steady  Available"), std::string::npos) << out;
    EXPECT_EQ(out.find("steady  mail queued"), std::string::npos) << out;
    (void)steady;
}

// Ctrl-C while a report mail hangs on a mail server that never greets, or greets a byte a
// second: watch ends at once, and with 130, since the mail did not go out.
TEST_F(ZlkctlWatch, SigintDuringAReportMailEndsWatchAtOnce) {
    AddDevice("office");
    WriteWorkspace();
    ASSERT_EQ(Run({"-w", workspace, "devices", "edit", "office", "--send-mail"}).status, 0);
    sim.SetBehaviour(0, {.down = true});
    for (const char* greeting : {"", "220 almost ready to take your mail"}) {
        SCOPED_TRACE(greeting);
        DrippingServer server(greeting, 1s);
        WriteSettings("[Settings]\nSmtpHost=127.0.0.1\nSmtpPort=" + std::to_string(server.Port()) +
                      "\nSender=zlk@example.com\nRecipients=admin@example.com\n"
                      "PingTimeout=20\nUnsuccessfullPolls=1\n");
        auto zlkctl = env.Start({"-w", workspace, "watch"});
        ASSERT_TRUE(zlkctl->WaitForOutput("office  mail queued", 15s)) << zlkctl->Out();
        std::this_thread::sleep_for(1500ms); // connected, and waiting for the greeting
        const auto interrupted = std::chrono::steady_clock::now();
        zlkctl->Signal(SIGINT);
        EXPECT_EQ(zlkctl->Wait(15s), 130) << zlkctl->Out() << zlkctl->Err();
        EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 1s);
    }
}

// A mail server that greets a byte a second never completes its reply: each byte used to restart
// the wait, so one reply could take hours. With the product's own wait, the whole reply must
// come within a minute or the mail fails with "Server not responding".
TEST_F(ZlkctlWatch, DrippingReplyIsServerNotRespondingAfterAMinute) {
    DrippingServer server("220 almost ready to take your mail", 1s);
    WriteSettings("[Settings]\nSmtpHost=127.0.0.1\nSmtpPort=" + std::to_string(server.Port()) +
                  "\nSender=zlk@example.com\nRecipients=admin@example.com\n");
    const auto start = std::chrono::steady_clock::now();
    auto zlkctl = env.Start({"--json", "mail", "test"});
    EXPECT_EQ(zlkctl->Wait(100s), 1) << zlkctl->Out() << zlkctl->Err();
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GE(spent, 60s);
    EXPECT_LT(spent, 70s);
    EXPECT_NE(zlkctl->Out().find("Server not responding"), std::string::npos) << zlkctl->Out();
}

} // namespace
} // namespace zlk::test
