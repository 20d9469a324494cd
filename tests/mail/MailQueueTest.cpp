// The mail queue and its driver: pacing, order, failure handling, producers on many threads.
#include "MailTestSupport.h"
#include "mail/MailDriver.h"
#include "mail/SmtpClient.h"
#include "support/RealSmtpServer.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zlk {
namespace {

using namespace std::chrono_literals;
using test::LocalSettings;
using test::RealSmtpServer;

constexpr std::chrono::milliseconds kTestPacing{50};

std::string SubjectOf(const std::string& message) {
    // Skips the 11 characters of "\r\nSubject: " and takes the rest of that header line, so
    // "...\r\nSubject: report gw-1\r\n..." gives "report gw-1"; the message must contain a Subject
    // header that follows a line end.
    std::size_t start = message.find("\r\nSubject: ") + 11;
    return message.substr(start, message.find("\r\n", start) - start);
}

// "t<producer> m<mail>", built by appending: GCC 12 warns falsely (-Wrestrict) on a literal
// added in front of a temporary string.
std::string ProducerSubject(int producer, int mail) {
    std::string subject = "t";
    subject += std::to_string(producer);
    subject += " m";
    subject += std::to_string(mail);
    return subject;
}

// Sleeps until the driver's timer is due, as the console's timer would.
void WaitUntilDue(const MailDriver& driver) {
    // An empty optional means no timer is armed, and a due time already past needs no sleep, so
    // either case returns at once.
    if (auto due = driver.DueIn(); due && *due > 0ms) {
        std::this_thread::sleep_for(*due);
    }
}

TEST(MailDriverTest, PendingMailArmsTheOneSecondTimer) {
    SmtpClient client(test::kShortWait);
    std::atomic<int> armed{0};
    // The third argument is called when the driver arms its timer; the counter lets the test see
    // that a single queued mail armed it exactly once.
    MailDriver driver(
        client, [] { return MailSettings{}; }, [&armed] { ++armed; });
    EXPECT_FALSE(driver.DueIn().has_value());

    client.AddMailAsync("gw-1", "subject", "body");
    ASSERT_TRUE(driver.DueIn().has_value());
    // Some time passes between queueing and this read, so the remaining wait is expected to be
    // just under one second rather than exactly one.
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

    // Each due tick sends exactly one mail: after the second tick, for example, the server holds 2
    // messages and 1 is still queued.
    for (std::size_t sent = 1; sent <= 3; ++sent) {
        WaitUntilDue(driver);
        ASSERT_TRUE(driver.Tick());
        EXPECT_EQ(server.Messages().size(), sent);
        EXPECT_EQ(client.QueuedMails(), 3 - sent);
        EXPECT_TRUE(driver.DueIn().has_value()) << "a sent mail re-arms the timer";
    }
    // This fourth tick finds the queue empty; it still reports true, and afterwards the driver
    // leaves no timer armed.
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
    // Start runs the driver on its own thread, so the mails below are queued while it may already
    // be trying to send.
    driver.Start();
    for (const char* name : {"gw-1", "gw-2", "gw-3"}) {
        client.AddMailAsync(name, "report", "Status: Unavailable");
    }
    ASSERT_TRUE(driver.WaitIdle(5s));
    driver.Stop();

    EXPECT_EQ(client.QueuedMails(), 0U);
    // Counts are of substrings, so this line counts every error entry whatever its text, and the
    // next one pins that text down.
    EXPECT_EQ(log.Count("Error on mail sending: "), 1U);
    EXPECT_EQ(log.Count("Error on mail sending: SMTP: Undefined error id\r\n"), 1U);
    // One connection attempt in the log shows that only the first mail was tried and the other two
    // were dropped without connecting.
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
    // Waits until the first mail is on the wire, or already gone, so the producers below queue
    // their mails while a send may be running.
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
                client.AddMailAsync("gw", ProducerSubject(t, i), "Status: Available");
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
        // The subject has the form "t<producer> m<mail>", so character 1 is the producer digit:
        // "t3 m0" gives 3.
        int t = subject[1] - '0';
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(subject, ProducerSubject(t, nextOf[t]));
        ++nextOf[t];
    }
}

TEST(MailDriverTest, ClearQueueDropsWhatIsQueued) {
    SmtpClient client(test::kShortWait);
    std::vector<MailOutcome> ended;
    auto record = [&ended](const MailOutcome& outcome) { ended.push_back(outcome); };
    // The fourth argument is the callback told how the mail ended; recording it lets the test
    // check what ClearQueue reports to each sender.
    client.AddMailAsync("a", "b", "c", record);
    client.AddMailAsync("d", "e", "f", record);
    client.ClearQueue();
    EXPECT_EQ(client.QueuedMails(), 0U);
    client.SendFirst(LocalSettings(1)); // nothing queued: returns without connecting

    ASSERT_EQ(ended.size(), 2U) << "each dropped mail's sender is told once";
    for (const MailOutcome& outcome : ended) {
        EXPECT_EQ(outcome.result, MailResult::Dropped);
        EXPECT_FALSE(outcome.error.has_value()) << "no failure emptied this queue";
        EXPECT_TRUE(outcome.text.empty());
    }
}

// Collects the outcomes the driver's thread reports, in the order they arrive.
class OutcomeLog {
public:
    // The returned callback holds the subject by value and this log by pointer, so the log must
    // outlive every mail that can still report; the lock is needed because the driver's thread
    // calls it.
    MailDone For(std::string subject) {
        return [this, subject](const MailOutcome& outcome) {
            std::lock_guard lock(mutex_);
            ended_.emplace_back(subject, outcome);
        };
    }
    // Returns a copy taken under the lock, so the caller can read it while the driver's thread may
    // still append.
    [[nodiscard]] std::vector<std::pair<std::string, MailOutcome>> Ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

private:
    // Mutable so that the const Ended can lock it.
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, MailOutcome>> ended_;
};

struct ExpectedEnd {
    MailResult result;
    std::optional<SmtpError> error;
    const char* text;
};

struct OutcomeCase {
    const char* name;
    const char* serverMode; // nullptr: nobody listens on the port
    const char* recipient;
    std::vector<ExpectedEnd> expected; // per mail, in queue order
};

// The text expected when nobody listens on the port, the same as the driver logs in the
// failed-queue test.
const char* const kUndefined = "SMTP: Undefined error id";

// In each failing case the first mail is Failed and every later one Dropped with the same error
// and text: one failure ends the whole queue.
const OutcomeCase kOutcomeCases[] = {
    {"AcceptedBySmtpServer",
     "plain",
     "admin@example.com",
     {{MailResult::Sent, std::nullopt, ""}, {MailResult::Sent, std::nullopt, ""}}},
    // The server refuses the only recipient and never accepts it: the reply wait runs out.
    {"RecipientRefusedBySmtpServer",
     "plain",
     "refused@example.com",
     {{MailResult::Failed, SmtpError::NotResponding, "Server not responding"},
      {MailResult::Dropped, SmtpError::NotResponding, "Server not responding"}}},
    {"ConnectionRefused",
     nullptr,
     "admin@example.com",
     {{MailResult::Failed, SmtpError::WaitFailed, kUndefined},
      {MailResult::Dropped, SmtpError::WaitFailed, kUndefined},
      {MailResult::Dropped, SmtpError::WaitFailed, kUndefined}}},
};

// GoogleTest calls this to print a parameter; printing only the name keeps failure messages
// readable instead of a dump of the struct's bytes.
void PrintTo(const OutcomeCase& c, std::ostream* out) {
    *out << c.name;
}

class MailOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(MailOutcomeTest, EachSenderLearnsHowItsMailEnded) {
    const OutcomeCase& c = GetParam();
    std::unique_ptr<RealSmtpServer> server;
    test::UnusedPort nobody;
    int port = nobody.Port();
    if (c.serverMode != nullptr) {
        server = std::make_unique<RealSmtpServer>(c.serverMode, "", "refused");
        port = server->Port();
    }
    SmtpClient client(test::kShortWait);
    MailDriver driver(
        client,
        [port, &c] {
            MailSettings settings = LocalSettings(port);
            settings.recipients = {c.recipient};
            return settings;
        },
        {}, kTestPacing);
    OutcomeLog log;
    // All mails are queued before Start, so in the failing cases the first send's failure reaches
    // every later mail as Dropped.
    for (std::size_t n = 0; n < c.expected.size(); ++n) {
        std::string subject = "mail " + std::to_string(n);
        client.AddMailAsync("gw", subject, "body", log.For(subject));
    }
    driver.Start();
    ASSERT_TRUE(driver.WaitIdle(10s));
    driver.Stop();

    auto ended = log.Ended();
    ASSERT_EQ(ended.size(), c.expected.size());
    for (std::size_t n = 0; n < ended.size(); ++n) {
        const auto& [subject, outcome] = ended[n];
        EXPECT_EQ(subject, "mail " + std::to_string(n)) << "outcomes arrive in queue order";
        EXPECT_EQ(outcome.result, c.expected[n].result) << subject;
        EXPECT_EQ(outcome.error, c.expected[n].error) << subject;
        EXPECT_EQ(outcome.text, c.expected[n].text) << subject;
    }
    if (server) {
        // When the first mail is sent every mail is, otherwise none is: AcceptedBySmtpServer
        // expects 2 stored messages, RecipientRefusedBySmtpServer 0.
        const std::size_t sent = c.expected.front().result == MailResult::Sent ? ended.size() : 0;
        EXPECT_EQ(server->Messages().size(), sent);
    }
}

// Names each instance after its case, such as ConnectionRefused, rather than an index.
INSTANTIATE_TEST_SUITE_P(Servers, MailOutcomeTest, ::testing::ValuesIn(kOutcomeCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The settings dialog's test mail: its sender waits off the GUI thread for the truth.
TEST(MailOutcomeFuture, TheTestMailWaitsForItsOwnOutcome) {
    RealSmtpServer server("plain");
    test::UnusedPort nobody;
    // Captured by reference below, so changing it later points the next send at another port.
    int port = server.Port();
    SmtpClient client(test::kShortWait);
    MailDriver driver(
        client, [&port] { return LocalSettings(port); }, {}, kTestPacing);
    driver.Start();

    // The future becomes ready once the driver's thread has sent, failed or dropped this mail.
    std::future<MailOutcome> sent =
        client.AddMailWithOutcome("JT-Tavrel Configuration Console", "Test email", "body");
    ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(sent.get().Sent());
    // Waiting for the driver to go idle first keeps the later write to port away from any send
    // that reads it.
    ASSERT_TRUE(driver.WaitIdle(10s));

    port = nobody.Port(); // read by the driver's thread only while it sends
    std::future<MailOutcome> failed =
        client.AddMailWithOutcome("JT-Tavrel Configuration Console", "Test email", "body");
    ASSERT_EQ(failed.wait_for(10s), std::future_status::ready);
    MailOutcome outcome = failed.get();
    EXPECT_EQ(outcome.result, MailResult::Failed);
    EXPECT_EQ(outcome.error, SmtpError::WaitFailed);
    driver.Stop();

    // A mail still queued when the client goes is dropped, and its sender is not left waiting.
    std::future<MailOutcome> orphan;
    {
        // No driver runs here, so the mail is still queued when the client is destroyed; the zero
        // wait checks that the future is ready at once afterwards.
        SmtpClient gone(test::kShortWait);
        orphan = gone.AddMailWithOutcome("gw", "subject", "body");
    }
    ASSERT_EQ(orphan.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(orphan.get().result, MailResult::Dropped);
}

// A mail that is on the wire when the queue is cleared still went out: its sender hears
// "sent", not "dropped".
TEST(MailOutcomeFuture, AMailInFlightWhenTheQueueIsClearedReportsSent) {
    RealSmtpServer server("plain");
    SmtpClient client(test::kShortWait);
    OutcomeLog log;
    client.AddMailAsync("gw", "in flight", "body", log.For("in flight"));
    client.AddMailAsync("gw", "queued", "body", log.For("queued"));
    std::thread sender([&] { client.SendFirst(LocalSettings(server.Port())); });
    // The second condition ends the wait too if the send finished before this loop saw it in
    // progress.
    while (!client.SendingMail() && log.Ended().empty()) {
        std::this_thread::yield();
    }
    // The queue is cleared while the first mail may be on the wire: "in flight" must still report
    // Sent, and "queued" Dropped.
    client.ClearQueue();
    sender.join();

    auto ended = log.Ended();
    ASSERT_EQ(ended.size(), 2U);
    for (const auto& [subject, outcome] : ended) {
        EXPECT_EQ(outcome.result, subject == "in flight" ? MailResult::Sent : MailResult::Dropped)
            << subject;
    }
    EXPECT_EQ(server.Messages().size(), 1U);
}

} // namespace
} // namespace zlk
