// The settings dialog in a real window under a virtual X server, filled as an administrator
// would leave it, grabbed to screenshots/settings-dialog.png in the build folder.

#include "ScriptedPrompts.h"
#include "ui/COptionsDlg.h"

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QSet>
#include <QTest>

class SettingsScreenshotTest : public QObject {
    Q_OBJECT

private slots:
    void settingsDialog() {
        zlk::AppSettings settings;
        settings.backupFolder = QDir::tempPath().toStdString() + "/";
        settings.smtpHost = "mail.example.com";
        settings.smtpPort = 587;
        settings.securityType = 1;
        settings.checkAuth = true;
        settings.smtpUser = "console";
        settings.smtpPass = "secret";
        settings.recipients = {"noc@example.com", "oncall@example.com"};
        zlk::SharedSettings shared(settings);
        zlk::test::ScriptedPrompts prompts;
        zlk::COptionsDlg dialog(shared, prompts, {});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::qWait(200);

        const QImage image = dialog.grab().toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2) {
                colours.insert(image.pixel(x, y));
            }
        }
        QVERIFY2(colours.size() > 10, "the dialog looks blank");
        const QString folder = QStringLiteral(ZLK_BINARY_DIR "/screenshots");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(image.save(folder + "/settings-dialog.png"));
    }
};

QTEST_MAIN(SettingsScreenshotTest)
#include "SettingsScreenshotTest.moc"
