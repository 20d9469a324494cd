// The zlk program as a process: what it answers without a display, and two instances sharing a
// settings folder, where the second hands its file over to the first, made absolute, and exits 0.

#include "devsim/DeviceSimulator.h"
#include "devsim/WorkspaceFile.h"
#include "support/TempDir.h"
#include "zlk/Version.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTest>

using zlk::test::ReadFile;
using zlk::test::TempDir;

class ProgramTest : public QObject {
    Q_OBJECT
    TempDir dir_;

    // Every instance started with this environment keeps its settings, state and home folder
    // inside dir_, and the offscreen platform lets the window run without a display.
    [[nodiscard]] QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir_ / "config"));
        env.insert("XDG_STATE_HOME", QString::fromStdString(dir_ / "state"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", QString::fromStdString(dir_ / "home")); // the default backup folder
        return env;
    }
    // The log sits under XDG_STATE_HOME as set in Environment; both instances write to it, so the
    // second one's refusal shows up here too.
    [[nodiscard]] std::string LogText() const {
        return ReadFile(
            dir_ / "state/Norvane Technologies/JT-Tavrel Configuration Console/Logs/zlk00.log");
    }
    // Reads the first recent-file entry from the INI settings under XDG_CONFIG_HOME; until the
    // file or key exists it gives an empty string.
    [[nodiscard]] QString RecentFile() const {
        QSettings settings(QString::fromStdString(dir_ / "config/Norvane Technologies/ZLK.conf"),
                           QSettings::IniFormat);
        return settings.value("Recent File List/File1").toString();
    }

private slots:
    void versionAndUsageNeedNoDisplay_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::newRow("version") << QStringList{"--version"} << 0
                                 << QStringLiteral("zlk %1\n").arg(zlk::kVersionText);
        // Usage errors expect exit status 2, nothing on standard output and a message starting
        // with the program name on standard error.
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << "";
        QTest::newRow("two files") << QStringList{"a.zlk", "b.zlk"} << 2 << "";
    }
    void versionAndUsageNeedNoDisplay() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QProcess zlk;
        QProcessEnvironment env = Environment();
        // With the platform and display variables removed no window could open, so these answers
        // must be given before any GUI is set up.
        env.remove("QT_QPA_PLATFORM");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        zlk.setProcessEnvironment(env);
        zlk.start(QStringLiteral(ZLK_BINARY_DIR "/src/app/zlk"), arguments);
        QVERIFY(zlk.waitForFinished(10000));
        QCOMPARE(zlk.exitCode(), status);
        QCOMPARE(QString::fromUtf8(zlk.readAllStandardOutput()), out);
        if (status != 0) {
            QVERIFY(zlk.readAllStandardError().startsWith("zlk: "));
        }
    }

    void secondInstanceHandsItsRelativePathToTheFirst() {
        zlk::devsim::DeviceSimulator simulator;
        simulator.AddDevice();
        QDir(QString::fromStdString(dir_.Path().string())).mkpath("work");
        zlk::devsim::WriteWorkspaceFile(simulator, dir_ / "work/office.zlk");

        const QString zlk = QStringLiteral(ZLK_BINARY_DIR "/src/app/zlk");
        QProcess first;
        first.setProcessEnvironment(Environment());
        first.start(zlk, {});
        QVERIFY(first.waitForStarted());
        // A started process is not yet ready; waiting up to 20 s for its ready line in the log
        // makes the second instance start only after the first is set up.
        QTRY_VERIFY_WITH_TIMEOUT(LogText().find("InitInstance. Ready.") != std::string::npos,
                                 20000);

        QProcess second;
        second.setProcessEnvironment(Environment());
        // The second runs in work/ and names its file relatively, while the first runs in the
        // test's own working folder, so only an absolute path lets the first open it.
        second.setWorkingDirectory(QString::fromStdString(dir_ / "work"));
        second.start(zlk, {"office.zlk"});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // Handing the file over still counts as success: exit code 0, with the already-running
        // line in the shared log.
        QVERIFY(LogText().find("Error: An instance of application is already running.") !=
                std::string::npos);

        // The first instance, in another folder, opened the file by its absolute path.
        QTRY_COMPARE_WITH_TIMEOUT(RecentFile(), QString::fromStdString(dir_ / "work/office.zlk"),
                                  20000);
        // The first instance keeps running after taking the file.
        QCOMPARE(first.state(), QProcess::Running);
        // Told to stop, it leaves as when closed: its lock and socket released.
        first.terminate();
        // On Unix terminate sends SIGTERM; a normal exit with code 0 shows the signal was handled
        // as a close rather than killing the process.
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(LogText().find("ExitInstance. Exit.") != std::string::npos);
    }
};

QTEST_MAIN(ProgramTest)
#include "ProgramTest.moc"
