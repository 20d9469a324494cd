// A real window under a virtual X server: the demo fleet loaded, mixed states and log lines,
// grabbed to screenshots/console-fleet.png in the build folder for a reviewer to look at.

#include "ConsoleFixture.h"
#include "app/CZLKDoc.h"
#include "app/DemoFleet.h"
#include "models/LogPaneModel.h"

#include <QDir>
#include <QImage>
#include <QSet>
#include <QTest>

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
};

QTEST_MAIN(ScreenshotTest)
#include "ScreenshotTest.moc"
