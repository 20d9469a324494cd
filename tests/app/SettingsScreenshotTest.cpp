// The settings dialog in a real window under a virtual X server, filled as an administrator
// would leave it, grabbed to screenshots/settings-dialog.png in the build folder.

#include "ScreenshotSupport.h"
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
        QVERIFY2(zlk::test::ColourCount(image) > 10, "the dialog looks blank");
        QVERIFY(zlk::test::SaveScreenshot(image, QStringLiteral("settings-dialog.png")));
    }
};

QTEST_MAIN(SettingsScreenshotTest)
#include "SettingsScreenshotTest.moc"
