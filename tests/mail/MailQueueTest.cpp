// The mail queue and its driver: pacing, order, failure handling, producers on many threads.
#include "MailTestSupport.h"
#include "RealSmtpServer.h"
#include "mail/MailDriver.h"
#include "mail/SmtpClient.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace zlk {
namespace {

using namespace std::chrono_literals;
using test::LocalSettings;
using test::RealSmtpServer;

constexpr std::chrono::milliseconds kTestPacing{50};

std::string SubjectOf(const std::string& message) {
    std::size_t start = message.find("\r\nSubject: ") + 11;
    return message.substr(start, message.find("\r\n", start) - start);
}

// Sleeps until the driver's timer is due, as the console's timer would.
void WaitUntilDue(const MailDriver& driver) {
    if (auto due = driver.DueIn(); due && *due > 0ms) {
        std::this_thread::sleep_for(*due);
    }
}

TEST(MailDriverTest, PendingMailArmsTheOneSecondTimer) {
    SmtpClient client(test::kShortWait);
    std::atomic<int> armed{0};
    MailDriver driver(
        client, [] { return MailSettings{}; }, [&armed] { ++armed; });
    EXPECT_FALSE(driver.DueIn().has_value());

    client.AddMailAsync("gw-1", "subject", "body");
    ASSERT_TRUE(driver.DueIn().has_value());
    EXPECT_GT(*driver.DueIn(), 900ms);
    EXPECT_LE(*driver.DueIn(), 1000ms);
    EXPECT_EQ(armed.load(), 1);
    EXPECT_FALSE(driver.Tick()) << "a tick before the second is up sends nothing";
    EXPECT_EQ(client.QueuedMails(), 1U);
}

TEST(MailDriverTest, ThreeMailsGoOutInOrderOnePerTick) {
    RealSmtpServer server("plain");
    SmtpClient client(test::kShortWait);
    MailDriver driver(
        client, [&server] { return LocalSettings(server.Port()); }, {}, kTestPacing);
    for (const char* name : {"gw-1", "gw-2", "gw-3"}) {
        client.AddMailAsync(name, std::string("report ") + name, "Status: Unavailable");
    }

    for (std::size_t sent = 1; sent <= 3; ++sent) {
        WaitUntilDue(driver);
        ASSERT_TRUE(driver.Tick());
        EXPECT_EQ(server.Messages().size(), sent);
        EXPECT_EQ(client.QueuedMails(), 3 - sent);
        EXPECT_TRUE(driver.DueIn().has_value()) << "a sent mail re-arms the timer";
    }
    WaitUntilDue(driver);
    EXPECT_TRUE(driver.Tick());
    EXPECT_FALSE(driver.DueIn().has_value()) << "an empty queue ends the loop";

    auto stored = server.Messages();
    ASSERT_EQ(stored.size(), 3U);
    EXPECT_EQ(SubjectOf(stored[0].message), "report gw-1");
    EXPECT_EQ(SubjectOf(stored[1].message), "report gw-2");
    EXPECT_EQ(SubjectOf(stored[2].message), "report gw-3");
}

TEST(MailDriverTest, AFailedFirstMailDropsTheWholeQueueAndLogsOnce) {
    test::LogCapture log;
    test::UnusedPort nobody;
    SmtpClient client(test::kShortWait);
    MailDriver driver(
        client, [&nobody] { return LocalSettings(nobody.Port()); }, {}, kTestPacing);
    driver.Start();
    for (const char* name : {"gw-1", "gw-2", "gw-3"}) {
        client.AddMailAsync(name, "report", "Status: Unavailable");
    }
    ASSERT_TRUE(driver.WaitIdle(5s));
    driver.Stop();

    EXPECT_EQ(client.QueuedMails(), 0U);
    EXPECT_EQ(log.Count("Error on mail sending: "), 1U);
    EXPECT_EQ(log.Count("Error on mail sending: SMTP: Undefined error id\r\n"), 1U);
    EXPECT_EQ(log.Count("Sending mail to 127.0.0.1:"), 1U);
    EXPECT_EQ(log.Count("Mail sending succeeded"), 0U);
}

TEST(MailDriverTest, MailsAddedFromManyThreadsDuringASendAllArrive) {
    RealSmtpServer server("plain");
    SmtpClient client(test::kShortWait);
    MailDriver driver(
        client, [&server] { return LocalSettings(server.Port()); }, {}, kTestPacing);
    driver.Start();
    client.AddMailAsync("first", "first", "body");
    while (!client.SendingMail() && client.QueuedMails() > 0) {
        std::this_thread::yield();
    }

    constexpr int kThreads = 4;
    constexpr int kPerThread = 5;
    std::vector<std::thread> producers;
    producers.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&client, t] {
            for (int i = 0; i < kPerThread; ++i) {
                client.AddMailAsync("gw", "t" + std::to_string(t) + " m" + std::to_string(i),
                                    "Status: Available");
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    ASSERT_TRUE(driver.WaitIdle(20s));
    driver.Stop();

    auto stored = server.Messages();
    ASSERT_EQ(stored.size(), std::size_t{1 + kThreads * kPerThread});
    EXPECT_EQ(SubjectOf(stored[0].message), "first");
    // Each producer's mails arrive once and in the order it queued them.
    std::vector<int> nextOf(kThreads, 0);
    for (std::size_t n = 1; n < stored.size(); ++n) {
        std::string subject = SubjectOf(stored[n].message);
        int t = subject[1] - '0';
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(subject, "t" + std::to_string(t) + " m" + std::to_string(nextOf[t]));
        ++nextOf[t];
    }
}

TEST(MailDriverTest, ClearQueueDropsWhatIsQueued) {
    SmtpClient client(test::kShortWait);
    client.AddMailAsync("a", "b", "c");
    client.AddMailAsync("d", "e", "f");
    client.ClearQueue();
    EXPECT_EQ(client.QueuedMails(), 0U);
    client.SendFirst(LocalSettings(1)); // nothing queued: returns without connecting
}

} // namespace
} // namespace zlk
