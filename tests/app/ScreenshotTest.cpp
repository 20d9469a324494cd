// A real window under a virtual X server: the demo fleet loaded, mixed states and log lines,
// grabbed to screenshots/console-fleet.png in the build folder for a reviewer to look at.

#include "ConsoleFixture.h"
#include "app/CZLKDoc.h"
#include "app/DemoFleet.h"
#include "app/OperationCommands.h"
#include "models/EngineEventQueue.h"
#include "models/LogPaneModel.h"

#include <QDir>
#include <QImage>
#include <QSet>
#include <QTest>
#include <fstream>

using zlk::test::Console;
using zlk::test::TempDir;

class ScreenshotTest : public QObject {
    Q_OBJECT
    TempDir dir_;

private slots:
    void demoFleetWindow() {
        zlk::test::UseTemporarySettings(dir_);
        Console console;
        console.frame->resize(1280, 800);
        console.frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(console.frame.get()));
        console.frame->LogPane().AddNow("Ready", 0);
        QVERIFY(console.frame->StartDemo());
        QTRY_COMPARE_WITH_TIMEOUT(
            console.frame->CounterTexts(),
            (QStringList{"Available: 4", "Unavailable: 1", "All: 5", "Checked: 5"}), 20000);
        QTRY_VERIFY(console.frame->LogPane().rowCount() >= 5);
        QTest::qWait(200);

        const QImage image = console.frame->grab().toImage();
        QCOMPARE(image.size(), QSize(1280, 800));
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 4) {
            for (int x = 0; x < image.width(); x += 4) {
                colours.insert(image.pixel(x, y));
            }
        }
        QVERIFY2(colours.size() > 30, "the window looks blank");
        const QString folder = QStringLiteral(ZLK_BINARY_DIR "/screenshots");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(image.save(folder + "/console-fleet.png"));
    }

    // A language pack going out to the demo fleet, grabbed while the bars are part-way, to
    // screenshots/upload-progress.png.
    void uploadInProgress() {
        zlk::test::UseTemporarySettings(dir_);
        Console console;
        console.frame->resize(1280, 800);
        console.frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(console.frame.get()));
        QVERIFY(console.frame->StartDemo());
        QTRY_COMPARE_WITH_TIMEOUT(console.frame->CounterTexts().value(0), QString("Available: 4"),
                                  20000);
        const std::string pack = dir_ / "language.bin";
        std::ofstream(pack, std::ios::binary) << std::string(300U * 1024 * 1024, 'L');

        bool partWay = false;
        QObject::connect(console.events.get(), &zlk::EngineEventQueue::transferProgress,
                         console.frame.get(),
                         [&](int, zlk::DeviceAction, const QString&, quint64 done, quint64 total) {
                             partWay = partWay || (done > total / 10 && done < total);
                         });
        console.prompts.openFiles = {QString::fromStdString(pack)};
        console.frame->Operations().Language();
        QTRY_VERIFY_WITH_TIMEOUT(partWay, 30000);
        QTest::qWait(300); // one coalesced repaint of the bars

        const QImage image = console.frame->grab().toImage();
        const QString folder = QStringLiteral(ZLK_BINARY_DIR "/screenshots");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(image.save(folder + "/upload-progress.png"));
        std::filesystem::remove(pack);
    }
};

QTEST_MAIN(ScreenshotTest)
#include "ScreenshotTest.moc"
