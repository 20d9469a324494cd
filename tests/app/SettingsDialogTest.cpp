// The settings dialog on the offscreen platform: its checks and messages, what OK stores and
// returns, Cancel after a refused OK, the test mail against a real SMTP server (and one that
// never answers), and the Refresh of the devices of zlk-devsim after connection changes.

#include "ConsoleFixture.h"
#include "app/CZLKDoc.h"
#include "app/SettingsCommand.h"
#include "devsim/DeviceSimulator.h"
#include "devsim/WorkspaceFile.h"
#include "mail/SmtpClient.h"
#include "settings/SettingsStore.h"
#include "support/RealSmtpServer.h"
#include "support/ScriptedSmtpServer.h"
#include "ui/COptionsDlg.h"
#include "ui/ConsoleActions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using zlk::AppSettings;
using zlk::COptionsDlg;
using zlk::SharedSettings;
using zlk::UserPrompts;
using zlk::test::Console;
using zlk::test::ScriptedPrompts;
using zlk::test::TempDir;

namespace {

using Edit = std::function<void(COptionsDlg&)>;

// Finds a line edit by its object name; callers use the pointer directly, so each name passed must
// match a field of the dialog.
QLineEdit* Field(const COptionsDlg& dialog, const char* name) {
    return dialog.findChild<QLineEdit*>(QLatin1String(name));
}

// The returned Edit types the text when applied; it keeps the name pointer, which the string
// literals passed here outlive.
Edit Set(const char* name, const QString& text) {
    return [name, text](COptionsDlg& dialog) { Field(dialog, name)->setText(text); };
}

// setChecked emits toggled only when the state changes, so the dialog's slots on the box run as
// they would after a click.
Edit Check(const char* name, bool on) {
    return [name, on](COptionsDlg& dialog) {
        dialog.findChild<QCheckBox*>(QLatin1String(name))->setChecked(on);
    };
}

// Applies first, then second, letting one data row change two fields in a set order.
Edit Both(Edit first, Edit second) {
    return [first, second](COptionsDlg& dialog) {
        first(dialog);
        second(dialog);
    };
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
    // Binding with port 0 lets the kernel pick a free port, read back by getsockname; the socket
    // is closed without ever listening, so connecting there is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace

class SettingsDialogTest : public QObject {
    Q_OBJECT
    TempDir dir_;
    // Shared by every slot and renewed by init, so each test and data row starts with empty
    // records and empty answer lists.
    ScriptedPrompts prompts_;

    // Settings as an administrator left them: every field valid.
    AppSettings Valid() const {
        AppSettings s;
        // The folder is given with its final slash, the form the dialog stores, so an unchanged
        // dialog leaves the snapshot equal to Valid().
        s.backupFolder = dir_ / "backup/";
        s.smtpHost = "127.0.0.1";
        s.sender = "console@example.com";
        s.recipients = {"a@example.com", "b@example.com"};
        s.checkAuth = true;
        s.smtpUser = "admin";
        s.smtpPass = "secret";
        return s;
    }

private slots:
    void initTestCase() {
        // initTestCase runs once, before the first slot, so the folders, the file and the working
        // folder set here hold for every test.
        zlk::test::UseTemporarySettings(dir_);
        std::filesystem::create_directories(dir_ / "backup");
        // A regular file, so folder checks meet a path that exists but is no directory.
        std::ofstream(dir_ / "plain.txt") << "not a folder";
        // A relative folder that slipped through would appear here.
        std::filesystem::create_directories(dir_ / "cwd");
        // Relative paths now resolve inside cwd, where refusedFields looks for stray-backup.
        std::filesystem::current_path(dir_ / "cwd");
    }
    void init() { prompts_ = ScriptedPrompts(); }

    void refusedFields_data() {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("focused");
        // Icons go into the table as int, the column type, and are compared as int.
        const auto error = static_cast<int>(UserPrompts::Icon::Error);
        const auto warning = static_cast<int>(UserPrompts::Icon::Warning);
        const QString relative = "Specified backup files folder is a relative path. Please, "
                                 "specify an absolute path.";
        const QString denied = "Access denied to specified backup files folder.";
        const QString port = "SMTP port should be between 1 and 65535 seconds.";
        const QString period = "Device check period should be between 20 and 3600 seconds.";
        QTest::newRow("relative folder")
            << Set("BackupFolder", "stray-backup") << relative << error << "BackupFolder";
        QTest::newRow("folder is a file")
            << Set("BackupFolder", QString::fromStdString(dir_ / "plain.txt")) << denied << error
            << "BackupFolder";
        // plain.txt/sub cannot be created because its parent is a file.
        QTest::newRow("folder cannot be made")
            << Set("BackupFolder", QString::fromStdString(dir_ / "plain.txt/sub")) << denied
            << error << "BackupFolder";
        QTest::newRow("empty folder") << Set("BackupFolder", "") << "Please select backup folder."
                                      << warning << "BackupFolder";
        // The port must lie in 1..65535; 0 and 65536 sit one past each end.
        QTest::newRow("port 0") << Set("SmtpPort", "0") << port << warning << "SmtpPort";
        QTest::newRow("port 65536") << Set("SmtpPort", "65536") << port << warning << "SmtpPort";
        QTest::newRow("port not a number")
            << Set("SmtpPort", "25a") << "Please enter an integer." << warning << "SmtpPort";
        // The check period must lie in 20..3600; 19 and 3601 sit one past each end.
        QTest::newRow("period 19")
            << Set("PingTimeout", "19") << period << warning << "PingTimeout";
        QTest::newRow("period 3601")
            << Set("PingTimeout", "3601") << period << warning << "PingTimeout";
        // A line break would end an SMTP command and start a forged one.
        QTest::newRow("line break in the sender")
            << Set("Sender", "a@x.org\r\nRCPT TO:<b@x.org>")
            << "Sender must not hold line breaks or control characters" << warning << "Sender";
        QTest::newRow("control character in the password")
            << Set("SmtpPass", QString("se") + QChar(0x1b) + "cret")
            << "SmtpPass must not hold line breaks or control characters" << warning << "SmtpPass";
        // 256 characters, one over the 255 allowed.
        QTest::newRow("host too long")
            << Set("SmtpHost", QString(256, 'h')) << "SmtpHost is too long (at most 255 characters)"
            << warning << "SmtpHost";
        // A refused field after a connection change: nothing of it is committed either.
        QTest::newRow("time-out changed, port refused")
            << Both(Set("RequestTimeout", "90"), Set("SmtpPort", "0")) << port << warning
            << "SmtpPort";
    }
    void refusedFields() {
        QFETCH(Edit, edit);
        QFETCH(QString, message);
        QFETCH(int, icon);
        QFETCH(QString, focused);
        const AppSettings before = Valid();
        SharedSettings settings(before);
        // No test-mail callback is passed, since no row sends mail.
        COptionsDlg dialog(settings, prompts_, {});
        edit(dialog);
        // A refused accept leaves the dialog open, so result keeps QDialog's initial 0.
        dialog.accept();

        QCOMPARE(prompts_.shown.size(), 1);
        QCOMPARE(prompts_.shown[0].text, message);
        QCOMPARE(static_cast<int>(prompts_.shown[0].icon), icon);
        QVERIFY(dialog.focusWidget() != nullptr);
        QCOMPARE(dialog.focusWidget()->objectName(), focused);
        QCOMPARE(dialog.result(), 0);
        // The snapshot equals the starting settings even for the row that changed a time-out
        // before the refused port.
        QVERIFY(settings.Snapshot() == before);
        QVERIFY(!std::filesystem::exists("stray-backup")); // nothing made in the working folder
    }

    void storedValues_data() {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<int>("result");
        QTest::addColumn<std::function<bool(const AppSettings&)>>("stored");
        using Stored = std::function<bool(const AppSettings&)>;
        // Sender, recipients, polls, authentication and folder rows expect kWrite alone; check
        // period, certificate flag and request time-out rows expect kRefresh as well.
        const int write = COptionsDlg::kWrite;
        const int both = COptionsDlg::kWrite | COptionsDlg::kRefresh;
        // With nothing edited, accept reports 0: nothing to write and nothing to refresh.
        QTest::newRow("nothing changed")
            << Edit([](COptionsDlg&) {}) << 0 << Stored([](const AppSettings&) { return true; });
        QTest::newRow("only the sender")
            << Set("Sender", "other@example.com") << write
            << Stored([](const AppSettings& s) { return s.sender == "other@example.com"; });
        QTest::newRow("check period 30 -> 60")
            << Set("PingTimeout", "60") << both
            << Stored([](const AppSettings& s) { return s.pingTimeout == 60; });
        QTest::newRow("certificate flag")
            << Check("IgnoreInvalidName", false) << both
            << Stored([](const AppSettings& s) { return !s.ignoreInvalidName; });
        QTest::newRow("request time-out 0 stored as 30")
            << Set("RequestTimeout", "0") << both
            << Stored([](const AppSettings& s) { return s.requestTimeout == 30; });
        // The sender is changed as well so the row expects kWrite whether or not the corrected 3
        // differs from the starting count.
        QTest::newRow("unsuccessful polls 0 -> 3")
            << Both(Set("UnsuccessfullPolls", "0"), Set("Sender", "x@example.com")) << write
            << Stored([](const AppSettings& s) { return s.unsuccessfulPolls == 3; });
        QTest::newRow("unsuccessful polls 10001 -> 3")
            << Both(Set("UnsuccessfullPolls", "10001"), Set("Sender", "x@example.com")) << write
            << Stored([](const AppSettings& s) { return s.unsuccessfulPolls == 3; });
        // Commas, semicolons and blanks all separate addresses; the empty pieces left by the
        // trailing " ,;" are dropped, giving three addresses.
        QTest::newRow("recipients split on , ; and blanks")
            << Set("Recipients", "a@x.org, b@x.org; c@x.org ,;") << write
            << Stored([](const AppSettings& s) {
                   return s.recipients == std::vector<std::string>{"a@x.org", "b@x.org", "c@x.org"};
               });
        QTest::newRow("authentication off clears user and password")
            << Check("CheckAuth", false) << write << Stored([](const AppSettings& s) {
                   return !s.checkAuth && s.smtpUser.empty() && s.smtpPass.empty();
               });
        // backup/../made is stored normalised as dir_/made/ with its final slash, and the folder
        // is created on disk.
        QTest::newRow("folder gets its final slash")
            << Set("BackupFolder", QString::fromStdString(dir_ / "backup/../made")) << write
            << Stored([this](const AppSettings& s) {
                   return s.backupFolder == dir_ / "made/" &&
                          std::filesystem::is_directory(dir_ / "made");
               });
    }
    void storedValues() {
        QFETCH(Edit, edit);
        QFETCH(int, result);
        QFETCH(std::function<bool(const AppSettings&)>, stored);
        SharedSettings settings(Valid());
        COptionsDlg dialog(settings, prompts_, {});
        edit(dialog);
        dialog.accept();
        // On failure the first message is printed; value(0) gives an empty text when the list is
        // empty.
        QVERIFY2(prompts_.shown.isEmpty(), qPrintable(prompts_.shown.value(0).text));
        QCOMPARE(dialog.result(), result);
        QVERIFY(stored(settings.Snapshot()));
    }

    void longFieldsShowTheirBeginning() {
        AppSettings s = Valid();
        // Five addresses make the line longer than the field, so the cursor position shows which
        // end is visible.
        s.recipients = {"first@example.com", "second@example.com", "third@example.com",
                        "fourth@example.com", "fifth@example.com"};
        SharedSettings settings(s);
        COptionsDlg dialog(settings, prompts_, {});
        QCOMPARE(Field(dialog, "Recipients")->cursorPosition(), 0);
        QCOMPARE(Field(dialog, "BackupFolder")->cursorPosition(), 0);
    }

    void authenticationFieldsFollowTheCheckBox() {
        SharedSettings settings(Valid());
        COptionsDlg dialog(settings, prompts_, {});
        // Valid() turns authentication on, so the user field starts enabled.
        QVERIFY(Field(dialog, "SmtpUser")->isEnabled());
        Check("CheckAuth", false)(dialog);
        QVERIFY(!Field(dialog, "SmtpUser")->isEnabled());
        QVERIFY(!Field(dialog, "SmtpPass")->isEnabled());
    }

    void folderPickerFillsTheField() {
        // Records each folder request and answers with chosen, which stays empty, the answer of a
        // cancelled picker, until the test sets it.
        struct FolderPrompts : ScriptedPrompts {
            QString ExistingFolder(QWidget* /*parent*/, const QString& title,
                                   const QString& start) override {
                titles.append(title);
                starts.append(start);
                return chosen;
            }
            QStringList titles;
            QStringList starts;
            QString chosen;
        } prompts;
        SharedSettings settings(Valid());
        COptionsDlg dialog(settings, prompts, {});
        dialog.BrowseFolder(); // cancelled: the field keeps its text
        QCOMPARE(Field(dialog, "BackupFolder")->text(), QString::fromStdString(dir_ / "backup/"));
        prompts.chosen = QString::fromStdString(dir_ / "picked");
        dialog.BrowseFolder();
        QCOMPARE(Field(dialog, "BackupFolder")->text(), prompts.chosen);
        QCOMPARE(prompts.titles.value(0),
                 QString("Please, select a root folder for your configuration backup files."));
        // The picker opens at the field's current text.
        QCOMPARE(prompts.starts.value(0), QString::fromStdString(dir_ / "backup/"));
    }

    // The whole command: a refused OK, then Cancel, leaves the settings file as it was; an OK
    // writes it, owner-only.
    void cancelAfterRefusedOkKeepsTheFile() {
        // The Console starts from Valid() and the file is written with the same values, so there
        // are bytes to compare after Cancel.
        Console console(Valid());
        QVERIFY(zlk::WriteSettings(Valid()));
        const std::string path = zlk::SettingsFilePath();
        const std::string before = ReadBytes(path);
        QVERIFY(!before.empty());

        // Run blocks in the dialog's modal loop; a zero-time timer fires inside that loop, where
        // activeModalWidget is the dialog. A QVERIFY here returns from the lambda only.
        QTimer::singleShot(0, [] {
            auto* dialog = qobject_cast<COptionsDlg*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            Set("SmtpPort", "0")(*dialog);
            Set("Sender", "changed@example.com")(*dialog);
            dialog->accept(); // refused
            QVERIFY(dialog->isVisible());
            dialog->reject();
        });
        // After Cancel, Run returns 0, the one message shown is the port refusal, the file bytes
        // are unchanged and the engine keeps Valid() although a new sender was typed.
        QCOMPARE(console.frame->Settings().Run(), 0);
        QCOMPARE(console.prompts.shown.size(), 1);
        QCOMPARE(ReadBytes(path), before);
        QVERIFY(console.engine->Settings().Snapshot() == Valid());

        QTimer::singleShot(0, [] {
            auto* dialog = qobject_cast<COptionsDlg*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            Set("Sender", "changed@example.com")(*dialog);
            dialog->accept();
        });
        // A sender change alone makes Run return kWrite and puts the new address in the file.
        QCOMPARE(console.frame->Settings().Run(), COptionsDlg::kWrite);
        QVERIFY(ReadBytes(path).find("changed@example.com") != std::string::npos);
        struct stat info {};
        QCOMPARE(::stat(path.c_str(), &info), 0);
        // Masking with 0777 keeps the permission bits; 0600 is read and write for the owner only.
        QCOMPARE(info.st_mode & 0777, 0600U);
    }

    void testMailReachesTheServer() {
        zlk::test::RealSmtpServer smtp("plain");
        AppSettings s = Valid();
        // Authentication is off and the port is the local server's.
        s.checkAuth = false;
        s.smtpPort = smtp.Port();
        s.recipients = {"ops@example.com"};
        Console console(s);
        COptionsDlg dialog(console.engine->Settings(), console.prompts, TestMailOf(console));
        Set("Recipients", "admin@example.com")(dialog);
        dialog.SendTestMail();
        // The progress dialog exists as soon as the send starts.
        QVERIFY(dialog.TestMailProgress() != nullptr);
        // The outcome arrives as one message, waited for up to 15 s.
        QTRY_COMPARE_WITH_TIMEOUT(console.prompts.shown.size(), 1, 15000);
        QCOMPARE(console.prompts.shown[0].text, QString("Test email sent successfully."));
        QCOMPARE(console.prompts.shown[0].icon, UserPrompts::Icon::Information);
        const auto messages = smtp.Messages();
        QCOMPARE(messages.size(), std::size_t{1});
        QVERIFY(messages[0].message.find("Subject: Test email") != std::string::npos);
        QVERIFY(
            messages[0].message.find("This is a test email from JT-Tavrel Configuration Console") !=
            std::string::npos);
        QVERIFY(messages[0].envelope.find("admin@example.com") != std::string::npos);

        // Cancel brings back the recipients shown at opening.
        dialog.reject();
        QVERIFY(console.engine->Settings().Snapshot().recipients ==
                std::vector<std::string>{"ops@example.com"});
    }

    void testMailWithTheServerDown() {
        AppSettings s = Valid();
        // Nothing listens on this port, so the connection is refused and the outcome is an error
        // message.
        s.smtpPort = ClosedPort();
        Console console(s);
        COptionsDlg dialog(console.engine->Settings(), console.prompts, TestMailOf(console));
        dialog.SendTestMail();
        QTRY_COMPARE_WITH_TIMEOUT(console.prompts.shown.size(), 1, 15000);
        QCOMPARE(console.prompts.shown[0].icon, UserPrompts::Icon::Error);
        QVERIFY(!console.prompts.shown[0].text.isEmpty());
        QVERIFY(console.prompts.shown[0].text != "Test email sent successfully.");
        // Once the error is shown, no test mail is pending.
        QVERIFY(!dialog.TestMailPending());
    }

    // A server that takes the connection and never says a word: the window keeps running and
    // the wait can be cancelled.
    void testMailToAHangingServerCanBeCancelled() {
        zlk::test::ScriptedSmtpServer::Options options;
        // Only the GREETING step is made silent: the server sends nothing for it.
        options.replies["GREETING"] = zlk::test::ScriptedSmtpServer::kSilent;
        // Held in a unique_ptr so it can be destroyed before the Console.
        auto server = std::make_unique<zlk::test::ScriptedSmtpServer>(options);
        AppSettings s = Valid();
        s.smtpPort = server->Port();
        Console console(s);
        COptionsDlg dialog(console.engine->Settings(), console.prompts, TestMailOf(console));
        dialog.show();
        // The ticker counts 10 ms timeouts: about 250 over the 2.5 s wait while the event loop
        // runs freely, so more than 20 shows the loop was never held up for long.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(10);
        dialog.SendTestMail();
        QTest::qWait(2500); // the mail is on the wire after the one-second pacing
        QVERIFY(console.engine->Mail().SendingMail());
        QVERIFY2(ticks > 20, qPrintable(QString::number(ticks))); // a blocked thread ticks once
        QVERIFY(dialog.TestMailPending());
        QProgressDialog* progress = dialog.TestMailProgress();
        QVERIFY(progress != nullptr && progress->isVisible());
        // Clicking the progress dialog's push button ends the wait at once: nothing is pending and
        // no message is shown.
        progress->findChild<QPushButton*>()->click();
        QVERIFY(!dialog.TestMailPending());
        QVERIFY(console.prompts.shown.isEmpty());
        server.reset(); // the connection closes: the mail thread gets free for the teardown
    }

    // Two devices of zlk-devsim polled every 30 s, one busy with a slow backup: a change of
    // the check period polls the idle one at once and the busy one when its backup ends; the
    // Settings command is disabled meanwhile.
    void connectionChangesRefreshTheDevices() {
        zlk::devsim::DeviceSimulator simulator;
        // Devices 0 and 1; device 1 is the one made busy below.
        simulator.AddDevices(2);
        Console console(Valid());
        // Both devices must be polled and available before the Settings command is checked as
        // enabled.
        QVERIFY(console.OpenFleet(simulator, dir_ / "fleet.zlk"));
        QTRY_COMPARE_WITH_TIMEOUT(console.Devices().Counters().available, 2U, 15000);
        QVERIFY(console.frame->Actions().settings->isEnabled());

        // Each reply of device 1 now takes 1.5 s, so its backup keeps it busy long enough to
        // change settings meanwhile.
        simulator.SetBehaviour(1, {.replyDelay = std::chrono::milliseconds(1500)});
        console.Registry().GetBoard(1)->BackupDownload();
        QTRY_COMPARE(console.Devices().Counters().busy, 1U);
        QVERIFY(!console.frame->Actions().settings->isEnabled());

        // Records from before this moment are not counted.
        const auto changed = std::chrono::system_clock::now();
        // Counts requests since the change whose cgiaction holds no "backup", that is polls rather
        // than the backup's own requests.
        const auto pollsSince = [&simulator, changed](std::size_t device) {
            int polls = 0;
            for (const auto& record : simulator.Records(device)) {
                polls += record.time >= changed &&
                         record.Field("cgiaction").find("backup") == std::string::npos;
            }
            return polls;
        };
        // Act applies the flags an accepted dialog would return; one device, the busy one, is left
        // waiting for its refresh.
        console.frame->Settings().Act(COptionsDlg::kWrite | COptionsDlg::kRefresh);
        QCOMPARE(console.frame->Settings().WaitingForRefresh(), std::size_t{1});
        QTRY_COMPARE_WITH_TIMEOUT(pollsSince(0), 1, 3000);
        // Device 1 is not polled while its backup runs.
        QCOMPARE(pollsSince(1), 0);
        QTRY_COMPARE_WITH_TIMEOUT(console.Devices().Counters().busy, 0U, 10000);
        // When the backup ends the waiting device is polled, the waiting count drops to 0 and the
        // command is enabled again.
        QTRY_COMPARE_WITH_TIMEOUT(pollsSince(1), 1, 3000);
        QCOMPARE(console.frame->Settings().WaitingForRefresh(), std::size_t{0});
        QVERIFY(console.frame->Actions().settings->isEnabled());

        // Without a connection change nobody is polled before the period.
        const auto quiet = std::chrono::system_clock::now();
        console.frame->Settings().Act(COptionsDlg::kWrite);
        // A 1.5 s wait in which neither device may get any request.
        QTest::qWait(1500);
        for (std::size_t device = 0; device < 2; ++device) {
            for (const auto& record : simulator.Records(device)) {
                QVERIFY(record.time < quiet);
            }
        }
    }

private:
    // The callback keeps a reference to the Console, so it must not run after the Console is gone;
    // each test declares the dialog after the Console, which destroys the dialog first.
    static COptionsDlg::TestMail TestMailOf(Console& console) {
        return [&console] {
            return console.engine->Mail().AddMailWithOutcome(
                "JT-Tavrel Configuration Console", "Test email",
                "This is a test email from JT-Tavrel Configuration Console");
        };
    }
};

QTEST_MAIN(SettingsDialogTest)
#include "SettingsDialogTest.moc"
