// The console against simulated devices and a real SMTP server: rows, icons and counters of a
// fleet with a device down, a device taken down and brought back through the simulator's
// control endpoint, and the report mail with Send Mail on and off.

#include "ConsoleFixture.h"
#include "app/CZLKDoc.h"
#include "devsim/ControlServer.h"
#include "log/LogManager.h"
#include "models/DeviceListModel.h"
#include "models/DeviceSortProxy.h"
#include "support/RealSmtpServer.h"
#include "ui/CBoardsView.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <algorithm>
#include <filesystem>

using zlk::DeviceListModel;
using zlk::test::Console;
using zlk::test::ReadFile;
using zlk::test::TempDir;

namespace {

// One simulated device: the name the list shows, the product and version its status reports,
// whether it uses the secure port, and whether it starts down.
struct Device {
    const char* name;
    const char* product;
    const char* version;
    bool secure;
    bool down;
};

// The simulator hands out indexes in this order. The tests use the same index for the simulator's
// ports, the registry's boards and the log's devid. Only lab-pbx starts down, which gives the
// expected counters of 4 available and 1 unavailable.
const Device kFleet[] = {
    {"hq-pbx", "PBX-500", "5.3.12b", true, false},
    {"branch-pbx", "PBX-100", "5.2.4", false, false},
    {"fxs-gateway", "FXS-GW", "4.1.8", false, false},
    {"e1-gateway", "E1-GW", "4.1.8", true, false},
    {"lab-pbx", "PBX-100", "5.3.0", false, true},
};
// Indexes into kFleet: branch-pbx is taken down and brought back, and lab-pbx is down from the
// start.
constexpr int kBranch = 1;
constexpr int kLab = 4;

// Posts to the simulator's control endpoint, as a script would, and waits for the answer.
int Control(std::uint16_t port, const QString& query) {
    // Each call gets its own manager and blocks in a nested event loop, so the console keeps
    // processing events while the request is outstanding.
    QNetworkAccessManager network;
    // The query goes into the URL unchanged. For example, "devices=1&down=1" takes branch-pbx
    // down.
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1/behaviour?%2").arg(port).arg(query)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
    // The reply is owned here, so it is deleted when the function returns.
    std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArray()));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // The HTTP status, or 0 when the reply carries no status, because toInt of an empty variant is
    // 0.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// The colour the device list draws in front of the device's name: which channel wins.
QChar IconColour(const zlk::CBoardsView& view, int proxyRow) {
    // The name column's rectangle in viewport coordinates, in proxy (sorted) row order.
    const QRect cell = view.visualRect(view.model()->index(proxyRow, 0));
    // The check looks at the pixels as painted, not at the model's decoration data.
    const QImage image = view.viewport()->grab().toImage();
    // Scans the first 64 pixels along the cell's vertical centre, where the icon comes before the
    // text. The first clearly red or clearly green pixel decides.
    for (int x = cell.left(); x < cell.left() + 64; ++x) {
        const QColor c = image.pixelColor(x, cell.center().y());
        if (c.red() > 150 && c.green() < 100) {
            return 'R';
        }
        if (c.green() > 120 && c.red() < 100) {
            return 'G';
        }
    }
    // '?' when neither colour shows up in the scanned strip.
    return '?';
}

} // namespace

// The slots run in the order they are declared and share one console, so later slots depend on
// earlier ones: branch-pbx gets Send Mail on in the second slot, and the last slot relies on
// lab-pbx having been down with Send Mail off throughout.
class ConsoleFleetTest : public QObject {
    Q_OBJECT

    TempDir dir_;
    std::unique_ptr<zlk::LogManager> log_;
    std::unique_ptr<zlk::devsim::DeviceSimulator> simulator_;
    std::unique_ptr<zlk::devsim::ControlServer> control_;
    std::unique_ptr<zlk::test::RealSmtpServer> smtp_;
    std::unique_ptr<Console> console_;

    [[nodiscard]] static QString Name(int device) {
        return QString::fromLatin1(kFleet[device].name);
    }
    [[nodiscard]] QString Endpoint(int device) const {
        return QStringLiteral("127.0.0.1:%1").arg(simulator_->Port(device));
    }
    // Read fresh on each call, so a QTRY loop sees lines written since its last try.
    [[nodiscard]] std::string LogText() const { return ReadFile(dir_ / "logs/zlk00.log"); }

private slots:
    void initTestCase() {
        // Settings are redirected to the temporary directory before the console or the log manager
        // is created.
        zlk::test::UseTemporarySettings(dir_);
        log_ = std::make_unique<zlk::LogManager>(dir_ / "logs/zlk.log");
        zlk::InstallLogManager(log_.get());
        simulator_ = std::make_unique<zlk::devsim::DeviceSimulator>();
        for (const Device& d : kFleet) {
            zlk::devsim::DeviceConfig config;
            config.name = d.name;
            config.secure = d.secure;
            config.productName = d.product;
            config.softwareVersion = d.version;
            // The host name the device reports, checked later as name + ".example".
            config.hostName = std::string(d.name) + ".example";
            config.statusFormat = zlk::devsim::StatusFormat::DollarSeparated;
            const std::size_t index = simulator_->AddDevice(config);
            // The behaviour is set after AddDevice, because it needs the index that AddDevice
            // returns.
            if (d.down) {
                simulator_->SetBehaviour(index, {.down = true});
            }
        }
        // Port 0 lets the control server pick a free port, which Control reads back through
        // control_->Port().
        control_ = std::make_unique<zlk::devsim::ControlServer>(*simulator_, 0);
        smtp_ = std::make_unique<zlk::test::RealSmtpServer>("plain");

        // Report mail is pointed at the local SMTP server, with one recipient.
        zlk::AppSettings settings = zlk::test::FastPolling();
        settings.smtpHost = "127.0.0.1";
        settings.smtpPort = smtp_->Port();
        settings.recipients = {"admin@example.com"};
        settings.sender = "console@example.com";
        console_ = std::make_unique<Console>(settings);
        // A fixed size and a shown window keep every row laid out on screen, so IconColour can
        // grab real pixels.
        console_->frame->resize(1200, 700);
        console_->frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(console_->frame.get()));

        // Every slot below works on this fleet, so it must load before any of them runs.
        QVERIFY(console_->OpenFleet(*simulator_, dir_ / "fleet.zlk"));
    }

    void cleanupTestCase() {
        // The console goes first, before the control server and simulator it talks to. The log
        // manager is uninstalled last, once nothing is left to log.
        console_.reset();
        control_.reset();
        simulator_.reset();
        zlk::InstallLogManager(nullptr);
    }

    void fleetWithOneDeviceDownShowsEveryRowAndTheCounters() {
        Console& c = *console_;
        // Waits up to 15 s until every device has been polled and counted.
        QTRY_COMPARE_WITH_TIMEOUT(
            c.frame->CounterTexts(),
            (QStringList{"Available: 4", "Unavailable: 1", "All: 5", "Checked: 5"}), 15000);
        for (int i = 0; i < 5; ++i) {
            const Device& d = kFleet[i];
            const QString name = Name(i);
            QCOMPARE(c.Cell(name, DeviceListModel::HostColumn), Endpoint(i));
            QCOMPARE(c.Cell(name, DeviceListModel::SecureColumn), d.secure ? "Yes" : "No");
            QCOMPARE(c.Cell(name, DeviceListModel::SendMailColumn), "No");
            // State is 1 for a device that answers and 0 for one that is down.
            QCOMPARE(c.State(name), d.down ? 0 : 1);
            QCOMPARE(c.Cell(name, DeviceListModel::StatusColumn),
                     d.down ? "Unavailable" : "Available");
            if (d.down) {
                // A device never reached has no version or host name, so both show N/A.
                QCOMPARE(c.Cell(name, DeviceListModel::SoftwareVersionColumn), "N/A");
                QCOMPARE(c.Cell(name, DeviceListModel::HostnameColumn), "N/A");
                continue;
            }
            // The column shows the simulator's version followed by " - build 7".
            QCOMPARE(c.Cell(name, DeviceListModel::SoftwareVersionColumn),
                     QString::fromLatin1(d.version) + " - build 7");
            QCOMPARE(c.Cell(name, DeviceListModel::ProductNameColumn), d.product);
            QCOMPARE(c.Cell(name, DeviceListModel::HostnameColumn), name + ".example");
            QVERIFY(c.Cell(name, DeviceListModel::UptimeColumn).contains("days"));
        }
        // Sorted by name (the first run's sort): branch, e1, fxs, hq, lab.
        const zlk::CBoardsView& view = *c.frame->BoardsView();
        // Sorted by name, branch-pbx is row 0 and lab-pbx is row 4. These are the proxy rows that
        // IconColour expects.
        QCOMPARE(view.model()->index(0, 0).data().toString(), Name(kBranch));
        QCOMPARE(IconColour(view, 0), QChar('G'));
        QCOMPARE(view.model()->index(4, 0).data().toString(), Name(kLab));
        QCOMPARE(IconColour(view, 4), QChar('R'));
    }

    void deviceDownAndBackChangesItsRowCountersAndMails() {
        Console& c = *console_;
        // Branch must be up before Send Mail is switched on, so the down transition below is a
        // real change.
        QTRY_COMPARE_WITH_TIMEOUT(c.State(Name(kBranch)), 1, 15000);
        {
            // The handle is let go before EditBoard is called on the same board.
            auto board = c.Registry().GetBoard(kBranch);
            zlk::DeviceFields fields = board->Fields();
            board.Release();
            fields.sendmail = true;
            // Only branch-pbx gets Send Mail. Lab-pbx keeps it off, which the last slot checks.
            QVERIFY(c.Registry().EditBoard(kBranch, fields));
        }
        QTRY_COMPARE(c.Cell(Name(kBranch), DeviceListModel::SendMailColumn), QString("Yes"));

        // The control server answers 200 when it accepts the change.
        QCOMPARE(Control(control_->Port(), QStringLiteral("devices=%1&down=1").arg(kBranch)), 200);
        QTRY_COMPARE_WITH_TIMEOUT(c.State(Name(kBranch)), 0, 15000);
        QCOMPARE(c.Cell(Name(kBranch), DeviceListModel::StatusColumn), "Unavailable");
        // Compared without waiting: the counters are expected to have changed by the time the
        // state reads 0.
        QCOMPARE(c.frame->CounterTexts(),
                 (QStringList{"Available: 3", "Unavailable: 2", "All: 5", "Checked: 5"}));
        QTRY_VERIFY_WITH_TIMEOUT(!smtp_->Messages().empty(), 15000);
        // Lab-pbx mails nothing because its Send Mail is off, so the first stored message is
        // branch-pbx's down report.
        const std::string down = smtp_->Messages()[0].message;
        const std::string endpoint = Endpoint(kBranch).toStdString();
        QVERIFY2(down.find("Subject: ZLK report [Device \"branch-pbx\" is \"Unavailable\"]\r\n") !=
                     std::string::npos,
                 down.c_str());
        QVERIFY2(down.find("\r\n\r\nDevice name: branch-pbx\r\nHost Address: http://" + endpoint +
                           "\r\nStatus: Unavailable\r\n") != std::string::npos,
                 down.c_str());

        QCOMPARE(Control(control_->Port(), QStringLiteral("devices=%1&down=0").arg(kBranch)), 200);
        QTRY_COMPARE_WITH_TIMEOUT(c.State(Name(kBranch)), 1, 15000);
        QTRY_COMPARE(c.frame->CounterTexts(),
                     (QStringList{"Available: 4", "Unavailable: 1", "All: 5", "Checked: 5"}));
        // Every failed poll asked for a mail (one failed poll counts as offline here); the
        // device coming back asks once more.
        const auto cameBack = [this] {
            return std::ranges::any_of(smtp_->Messages(), [](const auto& stored) {
                return stored.message.find("Subject: ZLK report [Device \"branch-pbx\" is "
                                           "\"Available\"]\r\n") != std::string::npos;
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(cameBack(), 15000);
    }

    void closingWhileADeviceIsBusyAsksFirst() {
        Console& c = *console_;
        // A backup folder is set through Snapshot and Replace, so that BackupDownload has
        // somewhere to write.
        zlk::AppSettings settings = c.engine->Settings().Snapshot();
        settings.backupFolder = dir_ / "backups/";
        std::filesystem::create_directories(settings.backupFolder);
        c.engine->Settings().Replace(settings);
        // A 2 s reply delay keeps the backup download busy while the close is attempted.
        simulator_->SetBehaviour(0, {.replyDelay = std::chrono::milliseconds(2000)});
        {
            // The handle goes out of scope at the brace, before the wait below.
            auto board = c.Registry().GetBoard(0);
            QVERIFY(board);
            board->BackupDownload();
        }
        QTRY_VERIFY(c.Registry().BusyCount() > 0);
        c.prompts.questions.clear();
        // The scripted answer to the question is No, so the console must stay open.
        c.prompts.yesNo = {false};
        // close() returning false means the close was refused.
        QVERIFY(!c.frame->close());
        QVERIFY(c.frame->isVisible());
        // Refusing the close removes no device: all five are still registered.
        QCOMPARE(c.Registry().Size(), std::size_t{5});
        QCOMPARE(c.prompts.questions,
                 QStringList{"Some tasks are active now.\r\nThe files currently being downloaded "
                             "will be corrupted.\r\n\r\nDo you want to terminate active tasks "
                             "and exit now?"});
        // Restores normal replies for device 0.
        simulator_->SetBehaviour(0, {});
    }

    void reportMailWithSendMailOffIsOnlyLogged() {
        // The device down from the start asked for its mail at its first failed poll.
        const std::string line =
            "UpdateBoardInfo. Mail send disabled: devid:" + std::to_string(kLab) + ". ";
        QTRY_VERIFY_WITH_TIMEOUT(LogText().find(line) != std::string::npos, 15000);
        // No stored mail mentions lab-pbx, so its report reached only the log.
        for (const auto& stored : smtp_->Messages()) {
            QVERIFY(stored.message.find("lab-pbx") == std::string::npos);
        }
    }
};

QTEST_MAIN(ConsoleFleetTest)
#include "ConsoleFleetTest.moc"
