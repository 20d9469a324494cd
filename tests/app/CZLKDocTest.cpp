// The workspace document: opening, saving, the save question, the title, refused files and
// the check for changes made on disk by someone else.

#include "app/CZLKDoc.h"

#include "ConsoleFixture.h"
#include "devsim/WorkspaceFile.h"
#include "ui/ConsoleActions.h"

#include <QDialog>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using zlk::CZLKDoc;
using zlk::UserPrompts;
using zlk::test::Console;
using zlk::test::ReadFile;
using zlk::test::TempDir;
using zlk::test::WriteFile;

namespace {

// The full message is the path followed by this text; the two leading line breaks set it apart
// from the path.
const char* const kOpeningError =
    ("\r\n\r\nAn error occurred while opening file.\r\nRemove read-only attribute from file and "
     "try to open again.");
const char* const kSavingError =
    ("\r\n\r\nAn error occurred while saving file.\r\nRemove read-only attribute from file and "
     "try to save again.");

// Leaves the closing bracket to the caller so that a name can carry the modified mark, e.g.
// Title("office *]").
QString Title(const QString& name) {
    return QStringLiteral("JT-Tavrel Configuration Console - [") + name;
}

} // namespace

class CZLKDocTest : public QObject {
    Q_OBJECT

    TempDir dir_;
    // Created once in initTestCase with two devices; every workspace these tests write lists those
    // same two devices.
    std::unique_ptr<zlk::devsim::DeviceSimulator> simulator_;

    // A workspace of the two simulated devices at `name` in the temporary folder.
    QString Workspace(const QString& name) {
        // Each call rewrites the file at that name from the simulator's devices.
        const std::string path = dir_ / name.toStdString();
        zlk::devsim::WriteWorkspaceFile(*simulator_, path);
        return QString::fromStdString(path);
    }

    // Runs the built zlkctl with settings and log folders of its own; true when it succeeded.
    bool RunZlkctl(const QStringList& arguments) {
        QProcess zlkctl;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Points the XDG folders into dir_ so that zlkctl's settings and logs stay apart from the
        // user's own and from the console's store under dir_/config.
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(dir_ / "zlkctl-config"));
        environment.insert("XDG_STATE_HOME", QString::fromStdString(dir_ / "zlkctl-state"));
        zlkctl.setProcessEnvironment(environment);
        // ZLK_BINARY_DIR is joined to the path at compile time, so zlkctl must be built in that
        // folder before the test runs.
        zlkctl.start(QStringLiteral(ZLK_BINARY_DIR "/src/cli/zlkctl"), arguments);
        // A 30 s timeout, a crash or any nonzero exit code counts as failure, and stderr is logged
        // to explain it.
        const bool succeeded = zlkctl.waitForFinished(30000) &&
                               zlkctl.exitStatus() == QProcess::NormalExit &&
                               zlkctl.exitCode() == 0;
        if (!succeeded) {
            qWarning() << "zlkctl" << arguments << zlkctl.readAllStandardError();
        }
        return succeeded;
    }

private slots:
    void initTestCase() {
        zlk::test::UseTemporarySettings(dir_);
        simulator_ = std::make_unique<zlk::devsim::DeviceSimulator>();
        simulator_->AddDevices(2);
    }

    void opensTitlesAndMarksModified() {
        Console console;
        CZLKDoc& doc = console.frame->Doc();
        QCOMPARE(console.frame->windowTitle(), Title("Untitled]"));
        QVERIFY(console.frame->Actions().demo->isVisible()); // offered to an empty workspace
        const QString office = Workspace("office.zlk");
        QVERIFY(doc.OpenAndRemember(office));
        QCOMPARE(console.Registry().Size(), std::size_t{2});
        QCOMPARE(console.frame->windowTitle(), Title("office]"));
        QVERIFY(!console.frame->Actions().demo->isVisible());
        // A freshly opened workspace is unmodified, so Save stays disabled until
        // SetWorkspaceModified(true).
        QVERIFY(!console.frame->Actions().fileSave->isEnabled());
        doc.SetWorkspaceModified(true);
        QCOMPARE(console.frame->windowTitle(), Title("office *]"));
        QVERIFY(console.frame->Actions().fileSave->isEnabled());
        QVERIFY(doc.SaveWorkspace());
        QCOMPARE(console.frame->windowTitle(), Title("office]"));
        // A successful save puts the path first among the recent files.
        QCOMPARE(doc.RecentFiles().value(0), office);
    }

    void saveQuestion_data() {
        QTest::addColumn<UserPrompts::Answer>("answer");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("saved");
        QTest::newRow("Yes saves, then opens") << UserPrompts::Answer::Yes << true << true;
        QTest::newRow("No opens without saving") << UserPrompts::Answer::No << true << false;
        QTest::newRow("Cancel keeps everything") << UserPrompts::Answer::Cancel << false << false;
    }
    void saveQuestion() {
        QFETCH(UserPrompts::Answer, answer);
        QFETCH(bool, opened);
        QFETCH(bool, saved);
        Console console;
        CZLKDoc& doc = console.frame->Doc();
        const QString first = Workspace("first.zlk");
        QVERIFY(doc.NewOrOpen(first));
        {
            // Unselecting a board changes what the next save writes, so the Yes row can see the
            // file differ from its earlier content.
            auto board = console.Registry().GetBoard(0);
            board->SetSel(false);
        }
        doc.SetWorkspaceModified(true);
        const std::string before = ReadFile(first.toStdString());

        // The single scripted answer. NewOrOpen with an empty path asks it because the document is
        // modified, and then starts an untitled workspace unless the answer is Cancel.
        console.prompts.yesNoCancel = {answer};
        QCOMPARE(doc.NewOrOpen({}), opened);
        QCOMPARE(console.prompts.questions,
                 QStringList{QStringLiteral("Save changes to ") + first + QStringLiteral("?")});
        QCOMPARE(ReadFile(first.toStdString()) != before, saved);
        // After a new workspace the document is untitled, unmodified and empty; Cancel keeps the
        // first file, its modified flag and both devices.
        if (opened) {
            QVERIFY(doc.IsUntitled());
            QVERIFY(!doc.IsModified());
            QCOMPARE(console.Registry().Size(), std::size_t{0});
        } else {
            QCOMPARE(doc.Path(), first);
            QVERIFY(doc.IsModified());
            QCOMPARE(console.Registry().Size(), std::size_t{2});
        }
    }

    void savingUntitledGoesToSaveAs() {
        Console console;
        CZLKDoc& doc = console.frame->Doc();
        doc.SetWorkspaceModified(true);
        // An empty saveFiles list makes the Save As dialog return no file, as when the user
        // cancels it.
        console.prompts.saveFiles = {};
        QVERIFY(!doc.SaveWorkspace()); // cancelled in the dialog
        QCOMPARE(console.prompts.saveTitles, QStringList{"Save As"});
        QVERIFY(doc.IsModified());

        const QString chosen = QString::fromStdString(dir_ / "chosen.zlk");
        console.prompts.saveFiles = {chosen};
        QVERIFY(doc.SaveWorkspace());
        QCOMPARE(doc.Path(), chosen);
        QCOMPARE(console.frame->windowTitle(), Title("chosen]"));
        QVERIFY(QFileInfo::exists(chosen));
        QCOMPARE(doc.RecentFiles().value(0), chosen);

        // What Save As wrote is what a later save checks against.
        doc.SetWorkspaceModified(true);
        QVERIFY(doc.SaveWorkspace());
        // Another writer replaces the file on disk after our last save.
        WriteFile(chosen.toStdString(), "# theirs\r\n");
        doc.SetWorkspaceModified(true);
        QVERIFY(!doc.SaveWorkspace()); // asked, and the scripted answer is No
        // Exactly one question is asked, the changed-on-disk check.
        QCOMPARE(console.prompts.questions.size(), 1);
        // The refused save left the outside content untouched.
        QCOMPARE(ReadFile(chosen.toStdString()), "# theirs\r\n");
    }

    void failedOpenLeavesUntitledAndUnmodified() {
        Console console;
        CZLKDoc& doc = console.frame->Doc();
        // A workspace is loaded first to show that a failed open clears it instead of keeping it.
        QVERIFY(doc.NewOrOpen(Workspace("loaded.zlk")));
        const QString missing = QString::fromStdString(dir_ / "missing.zlk");
        QVERIFY(!doc.NewOrOpen(missing));
        QVERIFY(doc.IsUntitled());
        QVERIFY(!doc.IsModified());
        QCOMPARE(console.frame->windowTitle(), Title("Untitled]"));
        QCOMPARE(console.Registry().Size(), std::size_t{0});
        QCOMPARE(console.prompts.shown.size(), 1);
        // The message is the path followed by the fixed text, e.g. ".../missing.zlk" and then
        // kOpeningError.
        QCOMPARE(console.prompts.shown[0].text, missing + kOpeningError);
        QCOMPARE(console.prompts.shown[0].icon, UserPrompts::Icon::Error);
        QVERIFY(!console.prompts.shown[0].detail.isEmpty()); // the store's own reason
    }

    void fileWithoutDeviceListIsRefusedAndLeftAsItWas_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("accepted");
        // Plain text and a key outside any section are refused, while a file with only comments
        // and blank lines, or an empty file, opens as an empty workspace.
        QTest::newRow("text") << QByteArray("hello\nworld\n") << false;
        QTest::newRow("key without section") << QByteArray("name=pbx\r\n") << false;
        QTest::newRow("comments and blank lines") << QByteArray("# fleet\r\n\r\n  \n") << true;
        QTest::newRow("empty") << QByteArray() << true;
    }
    void fileWithoutDeviceListIsRefusedAndLeftAsItWas() {
        QFETCH(QByteArray, content);
        QFETCH(bool, accepted);
        Console console;
        CZLKDoc& doc = console.frame->Doc();
        const std::string path = dir_ / "other.txt";
        WriteFile(path, content.toStdString());
        QCOMPARE(doc.NewOrOpen(QString::fromStdString(path)), accepted);
        QCOMPARE(doc.IsUntitled(), !accepted);
        // Refused or accepted, opening leaves the file's bytes as they were.
        QCOMPARE(ReadFile(path), content.toStdString());
        if (!accepted) {
            QCOMPARE(console.prompts.shown.size(), 1);
            QCOMPARE(console.prompts.shown[0].text, QString::fromStdString(path) + kOpeningError);
            QVERIFY(!console.prompts.shown[0].detail.isEmpty());
        }
    }

    void failedSaveKeepsModifiedAndSaysWhy() {
        Console console;
        CZLKDoc& doc = console.frame->Doc();
        QVERIFY(doc.NewOrOpen(Workspace("kept.zlk")));
        doc.SetWorkspaceModified(true);
        // A folder that does not exist fails as root too.
        const QString path = QString::fromStdString(dir_ / "no-such-folder/office.zlk");
        console.prompts.saveFiles = {path};
        QVERIFY(!doc.SaveWorkspaceAs());
        QVERIFY(doc.IsModified());
        // The failed Save As keeps the earlier path.
        QVERIFY(doc.Path().endsWith("kept.zlk"));
        QCOMPARE(console.prompts.shown.size(), 1);
        QCOMPARE(console.prompts.shown[0].text, path + kSavingError);
        QCOMPARE(console.prompts.shown[0].icon, UserPrompts::Icon::Error);
        // The detail carries the system's error text; QVERIFY2 prints it when it does not match.
        QVERIFY2(console.prompts.shown[0].detail.contains("No such file or directory"),
                 qPrintable(console.prompts.shown[0].detail));
    }

    // Another console or zlkctl saves the workspace while this console holds it modified.
    void saveAsksBeforeOverwritingAChangeMadeOnDisk_data() {
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("zlkctl edits a device, No keeps theirs") << "zlkctl" << true << false;
        QTest::newRow("zlkctl edits a device, Yes writes ours") << "zlkctl" << true << true;
        // A second console saving the same devices writes identical bytes, so no question is asked
        // and our save goes ahead.
        QTest::newRow("a second console saves the same devices") << "same" << false << true;
    }
    void saveAsksBeforeOverwritingAChangeMadeOnDisk() {
        QFETCH(QString, other);
        QFETCH(bool, asked);
        QFETCH(bool, overwrite);
        Console console;
        CZLKDoc& doc = console.frame->Doc();
        const QString path = Workspace("shared.zlk");
        const std::string local = path.toStdString();
        QVERIFY(doc.NewOrOpen(path));
        for (int save = 0; save < 2; ++save) { // our own saves are no outside change
            doc.SetWorkspaceModified(true);
            QVERIFY(doc.SaveWorkspace());
        }
        QVERIFY(console.prompts.questions.isEmpty());
        // Our last saved bytes, compared below against what the other writer left.
        const std::string ours = ReadFile(local);

        if (other == "zlkctl") {
            const QString name =
                QString::fromStdString(console.Registry().GetBoard(0)->Fields().name);
            // zlkctl changes the first device's description in the same file, so the bytes differ
            // from ours.
            QVERIFY(RunZlkctl({"-w", path, "devices", "edit", name, "--descr", "by zlkctl"}));
        } else {
            // The second console is destroyed at the end of this branch, before our own save.
            Console second;
            QVERIFY(second.frame->Doc().NewOrOpen(path));
            second.frame->Doc().SetWorkspaceModified(true);
            QVERIFY(second.frame->Doc().SaveWorkspace());
        }
        const std::string theirs = ReadFile(local);
        // Only changed bytes count as an outside change; the same content written again is not
        // asked about.
        QCOMPARE(theirs != ours, asked);

        doc.SetWorkspaceModified(true);
        // The single scripted Yes/No answer: true overwrites their file, while false keeps it and
        // leaves the document modified.
        console.prompts.yesNo = {overwrite};
        QCOMPARE(doc.SaveWorkspace(), overwrite);
        QCOMPARE(console.prompts.questions.size(), asked ? 1 : 0);
        if (asked) {
            QVERIFY(console.prompts.questions[0].startsWith(path));
            QVERIFY(console.prompts.questions[0].contains("changed on disk"));
        }
        QCOMPARE(ReadFile(local), overwrite ? ours : theirs);
        QCOMPARE(doc.IsModified(), !overwrite);
    }

    void dropOpensOnlyTheFirstFile() {
        Console console;
        const QList<QUrl> urls{QUrl::fromLocalFile(Workspace("one.zlk")),
                               QUrl::fromLocalFile(Workspace("two.zlk")),
                               QUrl::fromLocalFile(Workspace("three.zlk"))};
        QMimeData mime;
        mime.setUrls(urls);
        // Only the first URL is opened, and it becomes the most recent file.
        QVERIFY(console.frame->OpenDropped(&mime));
        QTRY_COMPARE(console.frame->Doc().Path(), urls[0].toLocalFile());
        // A short extra wait catches a second or third file that is opened late and replaces the
        // first.
        QTest::qWait(50);
        QCOMPARE(console.frame->Doc().Path(), urls[0].toLocalFile());
        QCOMPARE(console.frame->Doc().RecentFiles().value(0), urls[0].toLocalFile());
    }

    // RequestOpen is deferred while a modal dialog is active and runs once that dialog closes.
    void openWaitsUntilTheModalDialogCloses() {
        Console console;
        console.frame->show();
        QDialog dialog(console.frame.get());
        dialog.setModal(true);
        dialog.show();
        QVERIFY(QApplication::activeModalWidget() == &dialog);
        const QString path = Workspace("later.zlk");
        console.frame->RequestOpen(path);
        // After 400 ms with the dialog still up, the workspace must still be untitled.
        QTest::qWait(400);
        QVERIFY(console.frame->Doc().IsUntitled());
        dialog.reject();
        // Rejecting the dialog lets the pending open run.
        QTRY_COMPARE(console.frame->Doc().Path(), path);
    }
};

QTEST_MAIN(CZLKDocTest)
#include "CZLKDocTest.moc"
