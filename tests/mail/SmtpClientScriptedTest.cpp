// Replies a real server will not give, from a scripted one; and connections that fail.
#include "MailTestSupport.h"
#include "mail/MailFormat.h"
#include "mail/SmtpClient.h"
#include "mail/SmtpClientException.h"
#include "support/DrippingServer.h"
#include "support/ScriptedSmtpServer.h"

#include <arpa/inet.h>
#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zlk {
namespace {

using test::LocalSettings;
using test::ScriptedSmtpServer;
using Replies = std::map<std::string, std::string>;

// Used as a reply value in the scripts below. Only the two cases named for the server closing the
// connection use it, one plain and one under implicit TLS.
constexpr const char* kClose = ScriptedSmtpServer::kClose;

// The code SendFirst raised, or 0 when it returned.
int SendCode(SmtpClient& client, const MailSettings& settings) {
    try {
        client.SendFirst(settings);
    } catch (const SmtpClientException& error) {
        // Only SmtpClientException is caught. Any other exception leaves SendFirst and fails the
        // test instead of yielding a code.
        return error.Code();
    }
    return 0;
}

// One scripted conversation. The server script, an optional change to the default settings, the
// code SendFirst must raise and the last line the server must have received.
struct ScriptedCase {
    const char* name;
    ScriptedSmtpServer::Options server;
    // An empty function leaves LocalSettings untouched; the test calls it only when set.
    std::function<void(MailSettings&)> adjust;
    int code;
    // nullptr means only that the server received some line.
    const char* lastReceived; // the client's last line before it gave up; "" for none
    // Only HeaderLargerThanSendBuffer overrides this, with 10300 characters.
    std::string subject = "subject";
};

// Replies are keyed by step (GREETING, EHLO, STARTTLS, AUTH, USER, PASS, MAIL, RCPT, DATA, END,
// QUIT). The full conversation test shows that an empty map, with default settings plus StartTls
// and auth, lets the send succeed. lineByLine is passed only by that test.
ScriptedSmtpServer::Options Script(Replies replies, bool implicitTls = false,
                                   bool lineByLine = false) {
    ScriptedSmtpServer::Options options;
    options.implicitTls = implicitTls;
    options.lineByLine = lineByLine;
    options.replies = std::move(replies);
    return options;
}

// The same user and password are what the full conversation test expects, Base64-encoded, after
// AUTH LOGIN.
void WithAuth(MailSettings& settings) {
    settings.checkAuth = true;
    settings.smtpUser = "robot";
    settings.smtpPass = "s3cret";
}

// One continuation line of 11000 characters, then a final "250 OK" line. The reply is well formed
// but larger than the buffer the case names refer to. Both the plain and the TLS case expect 408.
const std::string kLongReply = "250-" + std::string(11000, 'x') + "\r\n250 OK\r\n";

// The lastReceived entries show how far each conversation got. For example,
// EmptyUserAfterAuthLoginAccepted and EmptyPassword end on the line before the empty credential,
// so nothing empty is sent.
const ScriptedCase kCases[] = {
    {"Greeting554", Script({{"GREETING", "554 5.3.2 Not accepting mail\r\n"}}), {}, 401, ""},
    {"SilentGreeting", Script({{"GREETING", ScriptedSmtpServer::kSilent}}), {}, 402, ""},
    {"Ehlo500", Script({{"EHLO", "500 5.5.1 No\r\n"}}), {}, 301, nullptr},
    {"StartTls454", Script({{"STARTTLS", "454 4.7.0 TLS not available\r\n"}}),
     [](MailSettings& s) { s.securityType = MailSecurity::StartTls; }, 413, "STARTTLS"},
    {"AuthLogin504", Script({{"AUTH", "504 5.5.4 Unrecognized\r\n"}}), WithAuth, 302, "AUTH LOGIN"},
    {"EmptyUserAfterAuthLoginAccepted", Script({}),
     [](MailSettings& s) {
         WithAuth(s);
         // Auth stays on with an empty user, so the client must stop after the server accepts AUTH
         // LOGIN.
         s.smtpUser.clear();
     },
     204, "AUTH LOGIN"},
    {"UserRefused", Script({{"USER", "535 5.7.8 No\r\n"}}), WithAuth, 407, "cm9ib3Q="},
    {"EmptyPassword", Script({}),
     [](MailSettings& s) {
         WithAuth(s);
         // The user is still sent; only the password step is reached empty.
         s.smtpPass.clear();
     },
     205, "cm9ib3Q="},
    {"Password535", Script({{"PASS", "535 5.7.8 Authentication credentials invalid\r\n"}}),
     WithAuth, 406, "czNjcmV0"},
    {"PasswordOddReply", Script({{"PASS", "454 4.7.0 Try later\r\n"}}), WithAuth, 407, "czNjcmV0"},
    {"EmptySender", Script({}), [](MailSettings& s) { s.sender.clear(); }, 201, nullptr},
    {"SenderWithLineBreak", Script({}),
     [](MailSettings& s) { s.sender = "a@example.com>\r\nRSET"; }, 201, nullptr},
    {"MailFrom550",
     Script({{"MAIL", "550 5.7.1 Sender refused\r\n"}}),
     {},
     300,
     "MAIL FROM:<console@example.com>"},
    {"NoRecipients", Script({}), [](MailSettings& s) { s.recipients.clear(); }, 203,
     "MAIL FROM:<console@example.com>"},
    {"RecipientWithLineBreak", Script({}),
     [](MailSettings& s) { s.recipients = {"a@example.com>\r\nDATA"}; }, 206,
     "MAIL FROM:<console@example.com>"},
    {"EveryRecipientRefusedThenAccepted",
     Script({{"RCPT", "550 5.1.1 No such user\r\n250 OK\r\n"}}),
     [](MailSettings& s) {
         // With two recipients the last line received is the second RCPT. The expected code
         // differs from RecipientRefusedForGood, which has one recipient.
         s.recipients = {"a@example.com", "b@example.com"};
     },
     305, "RCPT TO:<b@example.com>"},
    {"RecipientRefusedForGood",
     Script({{"RCPT", "550 5.1.1 No such user\r\n"}}),
     {},
     402,
     "RCPT TO:<admin@example.com>"},
    {"Data554", Script({{"DATA", "554 5.5.1 No valid recipients\r\n"}}), {}, 303, "DATA"},
    {"HeaderLargerThanSendBuffer", Script({}), {}, 405, "DATA", std::string(10300, 's')},
    {"EndOfData554", Script({{"END", "554 5.6.0 Message rejected\r\n"}}), {}, 306, "."},
    {"Quit500", Script({{"QUIT", "500 5.5.1 What\r\n"}}), {}, 304, "QUIT"},
    {"ServerClosesConnection",
     Script({{"MAIL", kClose}}),
     {},
     400,
     "MAIL FROM:<console@example.com>"},
    {"ServerClosesUnderTls", Script({{"MAIL", kClose}}, true),
     [](MailSettings& s) { s.securityType = MailSecurity::Tls; }, 414,
     "MAIL FROM:<console@example.com>"},
    {"ReplyLongerThanBufferOverTls", Script({{"EHLO", kLongReply}}, true),
     [](MailSettings& s) { s.securityType = MailSecurity::Tls; }, 408, nullptr},
    {"ReplyLongerThanBufferPlain", Script({{"EHLO", kLongReply}}), {}, 408, nullptr},
};

// googletest prints a failing parameter with this, so the case's name appears instead of the
// struct's bytes.
void PrintTo(const ScriptedCase& c, std::ostream* out) {
    *out << c.name;
}

class ScriptedFailureTest : public ::testing::TestWithParam<ScriptedCase> {};

TEST_P(ScriptedFailureTest, RaisesTheCodeOfTheFailedStepAndKeepsTheMail) {
    const ScriptedCase& c = GetParam();
    // A fresh server per case, so Received() holds only this case's conversation.
    ScriptedSmtpServer server(c.server);
    MailSettings settings = LocalSettings(server.Port());
    if (c.adjust) {
        c.adjust(settings);
    }
    // kShortWait bounds every wait, so the silent-greeting case fails quickly.
    SmtpClient client(test::kShortWait);
    client.AddMailAsync("gw-1", c.subject, "body");

    // A failed send must leave its one mail queued and the client no longer marked as sending.
    EXPECT_EQ(SendCode(client, settings), c.code);
    EXPECT_EQ(client.QueuedMails(), 1U);
    EXPECT_FALSE(client.SendingMail());

    std::vector<std::string> received = server.Received();
    for (const std::string& line : received) {
        // Nothing of an address may reach the server as a command of its own.
        EXPECT_NE(line, "RSET");
        EXPECT_NE(line, "DATA>") << line;
    }
    // Three checks: nullptr accepts any non-empty conversation, "" requires that nothing at all
    // was sent, and any other text must be the final line.
    if (c.lastReceived == nullptr) {
        EXPECT_FALSE(received.empty());
    } else if (*c.lastReceived == '\0') {
        EXPECT_TRUE(received.empty());
    } else {
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back(), c.lastReceived);
    }
}

// The generator turns each case's name into the test's name; googletest accepts only letters,
// digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Replies, ScriptedFailureTest, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The client's EHLO line carries the local host name, so the expected conversation is built from
// the same call.
std::string HostName() {
    // Zero-initialised, and gethostname is given one byte less, so the last byte stays zero even
    // when the name is truncated.
    std::array<char, 256> name{};
    ::gethostname(name.data(), name.size() - 1);
    return name.data();
}

// The whole conversation, with every reply line arriving on its own: a reply is read whole,
// however the server's lines are spread over the connection.
TEST(ScriptedConversation, StartTlsAndAuthLoginInOrderWithRepliesLineByLine) {
    ScriptedSmtpServer server(Script({}, false, true));
    MailSettings settings = LocalSettings(server.Port(), MailSecurity::StartTls);
    WithAuth(settings);
    settings.recipients = {"a@example.com", "b@example.com"};
    SmtpClient client(test::kShortWait);
    client.AddMailAsync("gw-1", "subject", "body");

    // ASSERT, because every later check assumes the whole conversation took place.
    ASSERT_EQ(SendCode(client, settings), 0);
    EXPECT_EQ(client.QueuedMails(), 0U);

    std::vector<std::string> received = server.Received();
    // EHLO is expected twice: once before STARTTLS and again on the encrypted connection.
    std::string ehlo = "EHLO " + HostName();
    std::vector<std::string> expectedStart{ehlo,
                                           "STARTTLS",
                                           ehlo,
                                           "AUTH LOGIN",
                                           mailformat::Base64Encode("robot"),
                                           mailformat::Base64Encode("s3cret"),
                                           "MAIL FROM:<console@example.com>",
                                           "RCPT TO:<a@example.com>",
                                           "RCPT TO:<b@example.com>",
                                           "DATA"};
    // More than 13 lines means at least 14, so the first 10 and the last 4 checked below cannot
    // overlap.
    ASSERT_GT(received.size(), expectedStart.size() + 3);
    EXPECT_EQ(std::vector<std::string>(received.begin(), received.begin() + 10), expectedStart);
    EXPECT_EQ(std::vector<std::string>(received.end() - 4, received.end()),
              (std::vector<std::string>{"body", "", ".", "QUIT"}));
}

// Binding port 25 usually needs privileges, so the test skips when the server cannot be created.
TEST(ScriptedConversation, PortZeroMeansTheMailService) {
    ScriptedSmtpServer::Options options;
    options.port = 25; // the "mail" service, or the fallback when the name is unknown
    std::unique_ptr<ScriptedSmtpServer> server;
    try {
        server = std::make_unique<ScriptedSmtpServer>(options);
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "port 25 on 127.0.0.1 is not available here";
    }
    SmtpClient client(test::kShortWait);
    client.AddMailAsync("gw-1", "subject", "body");
    // Port 0 in the settings makes the client pick the port itself, and the server on 25 must see
    // the whole conversation end with QUIT.
    EXPECT_EQ(SendCode(client, LocalSettings(0)), 0);
    EXPECT_EQ(server->Received().back(), "QUIT");
}

TEST(Connect, RefusedConnectionFailsWhileWaiting) {
    test::UnusedPort nobody;
    SmtpClient client(test::kShortWait);
    client.AddMailAsync("gw-1", "subject", "body");
    auto start = std::chrono::steady_clock::now();
    // The attempt fails during the connect wait: the wait's failure code, without a text.
    EXPECT_EQ(SendCode(client, LocalSettings(nobody.Port())), 109);
    // The failure must come before the wait runs out, so the refusal is noticed rather than waited
    // out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, test::kShortWait);
}

TEST(Connect, UnresolvableHostFails) {
    MailSettings settings = LocalSettings(25);
    // Names under .invalid are reserved and never resolve, so the lookup itself fails; the port
    // does not matter.
    settings.smtpHost = "no-such-host.invalid";
    SmtpClient client(test::kShortWait);
    client.AddMailAsync("gw-1", "subject", "body");
    EXPECT_EQ(SendCode(client, settings), 105);
}

// A listener whose accept queue is full never completes another connection: the SYN is
// dropped and the connect wait runs out.
TEST(Connect, ConnectionThatNeverCompletesTimesOut) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the address lets the kernel choose a port; getsockname below reads the chosen one
    // back.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    // A backlog of 0 keeps the accept queue as small as the kernel allows, and the listener never
    // accepts.
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    // Fill the queue until a connection stays pending.
    std::vector<int> fillers;
    // Up to 8 non-blocking connects. The first one that does not become writable within 200 ms is
    // left pending, and the loop stops there.
    for (int i = 0; i < 8; ++i) {
        int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
        fillers.push_back(filler);
        pollfd watch{filler, POLLOUT, 0};
        if (::poll(&watch, 1, 200) == 0) {
            break;
        }
    }

    constexpr std::chrono::milliseconds kWait{500};
    SmtpClient client(kWait);
    client.AddMailAsync("gw-1", "subject", "body");
    auto start = std::chrono::steady_clock::now();
    // The client connects behind the pending fillers. Its connect never completes, so only the 500
    // ms wait ends it.
    EXPECT_EQ(SendCode(client, LocalSettings(ntohs(address.sin_port))), 403);
    EXPECT_GE(std::chrono::steady_clock::now() - start, kWait);
    // Pins the text an exception built from ConnectTimeout carries.
    EXPECT_STREQ(SmtpClientException(SmtpError::ConnectTimeout).what(), "SMTP: Undefined error id");

    // The fillers are closed only after the client's attempt, so the queue stays full throughout.
    for (int filler : fillers) {
        ::close(filler);
    }
    ::close(listener);
}

// A server that drips its greeting a byte at a time: each byte used to restart the wait, so one
// reply could take for ever. The wait is for the whole reply.
TEST(SlowServer, DrippingReplyIsNotRespondingAfterTheWait) {
    // The greeting is sent a byte every 200 ms, so it never finishes within kShortWait.
    test::DrippingServer server("220 almost ready", std::chrono::milliseconds(200));
    SmtpClient client(test::kShortWait);
    client.AddMailAsync("Dev", "Subject", "Body");
    const auto start = std::chrono::steady_clock::now();
    // The same code as a greeting that never comes at all.
    EXPECT_EQ(SendCode(client, LocalSettings(server.Port())), 402);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GE(spent, test::kShortWait);
    // At least the wait but less than one second beyond it: the wait is not restarted by each byte
    // that arrives.
    EXPECT_LT(spent, test::kShortWait + std::chrono::seconds(1));
}

TEST(SlowServer, InterruptEndsAHangingOrDrippingTransactionAtOnce) {
    // "" makes a server that sends nothing; the other text drips byte by byte.
    for (const char* text : {"", "220 almost ready"}) {
        SCOPED_TRACE(text);
        test::DrippingServer server(text, std::chrono::milliseconds(200));
        // A 30 s wait, so only Interrupt can end the send within the 2 s checked below.
        SmtpClient client(std::chrono::seconds(30));
        client.AddMailAsync("Dev", "Subject", "Body");
        std::thread stopper([&client] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            client.Interrupt();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SendCode(client, LocalSettings(server.Port())), 109);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        // Joined before the next send and before the client is destroyed, since the thread holds a
        // reference to it.
        stopper.join();
        // Later transactions end before they start.
        EXPECT_EQ(SendCode(client, LocalSettings(server.Port())), 109);
    }
}

} // namespace
} // namespace zlk
