// A real window under a virtual X server: the demo fleet loaded, mixed states and log lines,
// grabbed to screenshots/console-fleet.png in the build folder for a reviewer to look at.

#include "ConsoleFixture.h"
#include "app/CZLKDoc.h"
#include "app/DemoFleet.h"
#include "models/LogPaneModel.h"
#include "ui/CBoardDlg.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QSet>
#include <QTest>

using zlk::test::Console;
using zlk::test::TempDir;

namespace {

// Shows each message as the real box would look, without its modal loop.
class VisiblePrompts : public zlk::test::ScriptedPrompts {
public:
    void Show(QWidget* parent, const QString& text, Icon icon, const QString& detail) override {
        ScriptedPrompts::Show(parent, text, icon, detail);
        box = std::make_unique<QMessageBox>(QMessageBox::Critical, QStringLiteral("ZLK"), text,
                                            QMessageBox::Ok);
        box->show();
    }
    std::unique_ptr<QMessageBox> box;
};

bool LooksBlank(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            colours.insert(image.pixel(x, y));
        }
    }
    return colours.size() <= 30;
}

} // namespace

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

    void deviceDialogRefusingAnAddress() {
        zlk::test::UseTemporarySettings(dir_);
        VisiblePrompts prompts;
        zlk::CBoardDlg dialog("Add", {"lab", "hq"}, prompts);
        zlk::DeviceFields fields = dialog.Fields();
        fields.name = std::string("branch-pbx");
        fields.group = std::string("lab");
        fields.descr = std::string("second floor");
        fields.address = std::string("10.0.0.0");
        dialog.SetFields(fields);
        dialog.move(20, 20);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.accept();
        QCOMPARE(prompts.shown.size(), 1);
        QCOMPARE(prompts.shown[0].text, "Incorrect host address!");
        QVERIFY(prompts.box);
        prompts.box->move(dialog.x() + dialog.width() + 10, dialog.y() + dialog.height() / 3);
        QVERIFY(QTest::qWaitForWindowExposed(prompts.box.get()));
        QTest::qWait(200);

        const QRect both = dialog.frameGeometry().united(prompts.box->frameGeometry());
        const QImage image = QGuiApplication::primaryScreen()
                                 ->grabWindow(0, both.x(), both.y(), both.width(), both.height())
                                 .toImage();
        QVERIFY2(!LooksBlank(image), "the dialog looks blank");
        const QString folder = QStringLiteral(ZLK_BINARY_DIR "/screenshots");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(image.save(folder + "/device-dialog.png"));
    }
};

QTEST_MAIN(ScreenshotTest)
#include "ScreenshotTest.moc"
