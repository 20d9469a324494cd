// A real window under a virtual X server: the demo fleet loaded, mixed states and log lines,
// grabbed to screenshots/console-fleet.png in the build folder for a reviewer to look at.

#include "ConsoleFixture.h"
#include "ScreenshotSupport.h"
#include "app/CZLKDoc.h"
#include "app/DemoFleet.h"
#include "app/OperationCommands.h"
#include "models/EngineEventQueue.h"
#include "models/LogPaneModel.h"
#include "ui/CBoardDlg.h"

#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QTest>
#include <fstream>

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

// The dialog and its message box on one neutral backdrop, as they stand on the screen: a grab
// of the screen would show the bare root window between them.
QImage Composite(const QList<QWidget*>& windows) {
    QRect area;
    for (const QWidget* window : windows) {
        area = area.united(window->geometry());
    }
    area.adjust(-10, -10, 10, 10);
    QImage image(area.size(), QImage::Format_RGB32);
    image.fill(QColor(0xd8, 0xdc, 0xe0));
    QPainter painter(&image);
    for (QWidget* window : windows) {
        painter.drawPixmap(window->geometry().topLeft() - area.topLeft(), window->grab());
    }
    return image;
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
        QVERIFY2(zlk::test::ColourCount(image) > 30, "the window looks blank");
        QVERIFY(zlk::test::SaveScreenshot(image, "console-fleet.png"));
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

        QVERIFY(zlk::test::SaveScreenshot(console.frame->grab().toImage(), "upload-progress.png"));
        std::filesystem::remove(pack);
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

        const QImage image = Composite({&dialog, prompts.box.get()});
        QVERIFY2(zlk::test::ColourCount(image) > 30, "the dialog looks blank");
        QVERIFY(zlk::test::SaveScreenshot(image, "device-dialog.png"));
    }
};

QTEST_MAIN(ScreenshotTest)
#include "ScreenshotTest.moc"
