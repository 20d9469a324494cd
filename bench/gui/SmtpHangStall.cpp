#include "SmtpHangStall.h"

#include "engine/AppSettings.h"
#include "mail/MailDriver.h"
#include "mail/SmtpClient.h"
#include "mail/SmtpClientException.h"
#include "settings/MailSettingsFrom.h"
#include "ui/COptionsDlg.h"
#include "ui/UserPrompts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zlk::bench {
namespace {

constexpr int kTickMs = 10;

// A listening socket that never accepts: the kernel completes the connection, nobody answers.
class SilentServer {
public:
    SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
            std::exit(1);
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); } // resets the waiting connection: the client gets free
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    SilentServer(SilentServer&&) = delete;
    SilentServer& operator=(SilentServer&&) = delete;
    [[nodiscard]] int Port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// Nothing is asked in this run; whatever is shown is counted.
class CountingPrompts : public UserPrompts {
public:
    Answer AskYesNoCancel(QWidget* /*parent*/, const QString& /*text*/) override {
        return Answer::Cancel;
    }
    bool AskYesNo(QWidget* /*parent*/, const QString& /*text*/, Icon /*icon*/) override {
        return false;
    }
    void Show(QWidget* /*parent*/, const QString& /*text*/, Icon /*icon*/,
              const QString& /*detail*/) override {
        ++shown;
    }
    QString OpenFileName(QWidget* /*parent*/, const FileDialog& /*dialog*/) override { return {}; }
    QString SaveFileName(QWidget* /*parent*/, const FileDialog& /*dialog*/) override { return {}; }
    int shown = 0;
};

// Runs the event loop for `duration` with a kTickMs timer; the longest gap between ticks.
double LongestGapMs(std::chrono::milliseconds duration, const std::function<void()>& start) {
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    ticker.start(kTickMs);
    QTimer::singleShot(0, start);
    while (clock.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return static_cast<double>(std::max(longest, clock.elapsed() - last));
}

AppSettings MailTo(int port) {
    AppSettings settings;
    settings.smtpHost = "127.0.0.1";
    settings.smtpPort = port;
    settings.sender = "console@example.com";
    settings.recipients = {"ops@example.com"};
    return settings;
}

// The transaction on the GUI thread, as a console without a mail thread would run it, with
// a one-second wait per step instead of the product's sixty.
double GuiThreadTransactionGapMs() {
    SilentServer server;
    SmtpClient client(std::chrono::milliseconds(1000));
    client.AddMailAsync("JT-Tavrel Configuration Console", "Test email", "bench");
    const MailSettings settings = MailSettingsFrom(MailTo(server.Port()));
    return LongestGapMs(std::chrono::milliseconds(2000), [&] {
        try {
            client.SendFirst(settings);
        } catch (const SmtpClientException&) {
            client.ClearQueue();
        }
    });
}

} // namespace

double MaxStallWithHangingSmtpMs() {
    SilentServer server;
    auto settings = std::make_shared<SharedSettings>(MailTo(server.Port()));
    SmtpClient client;
    MailDriver driver(client, [settings] { return MailSettingsFrom(settings->Snapshot()); });
    driver.Start();
    CountingPrompts prompts;
    double gap = 0;
    {
        COptionsDlg dialog(*settings, prompts, [&client] {
            return client.AddMailWithOutcome("JT-Tavrel Configuration Console", "Test email",
                                             "bench");
        });
        dialog.show();
        // The pacing second, then the transaction hanging on the silent server.
        gap = LongestGapMs(std::chrono::milliseconds(3000), [&dialog] { dialog.SendTestMail(); });
        if (!client.SendingMail() || !dialog.TestMailPending() || prompts.shown != 0) {
            std::fprintf(stderr, "the test mail did not hang as expected\n");
            std::exit(1);
        }
        dialog.reject(); // cancels the wait
    }
    std::printf("a transaction on the GUI thread (1 s wait per step) stalls it %.0f ms\n",
                GuiThreadTransactionGapMs());
    return gap;
}

} // namespace zlk::bench
