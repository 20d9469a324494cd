// The ask-backup dialog with its four buttons in a real window under a virtual X server,
// grabbed to screenshots/ask-backup.png in the build folder.

#include "ScreenshotSupport.h"
#include "ui/CAskBackupDlg.h"

#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QSet>
#include <QTest>

class AskBackupScreenshotTest : public QObject {
    Q_OBJECT

private slots:
    void askBackupDialog() {
        zlk::CAskBackupDlg dialog(
            QStringLiteral("Do you wish to back up the current configuration "
                           "of branch-office-pbx before the firmware update?"),
            true);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::qWait(200);
        int shown = 0;
        for (const auto* button : dialog.findChildren<QPushButton*>()) {
            shown += button->isVisible() ? 1 : 0;
        }
        QCOMPARE(shown, 4);

        const QImage image = dialog.grab().toImage();
        QVERIFY2(zlk::test::ColourCount(image) > 10, "the dialog looks blank");
        QVERIFY(zlk::test::SaveScreenshot(image, QStringLiteral("ask-backup.png")));
    }
};

QTEST_MAIN(AskBackupScreenshotTest)
#include "AskBackupScreenshotTest.moc"
