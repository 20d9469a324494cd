// The operation commands and the upload files list against simulated devices: which devices
// get which request with which files, the enabling rules, the checks made before anything is
// queued, the batch summary lines, and the files list's own behaviour across a restart.

#include "ConsoleFixture.h"
#include "app/CZLKDoc.h"
#include "app/OperationCommands.h"
#include "app/OperationRules.h"
#include "files/ByteOrder.h"
#include "log/LogManager.h"
#include "models/DeviceListModel.h"
#include "models/DeviceSortProxy.h"
#include "models/LogPaneModel.h"
#include "ui/CBoardsView.h"
#include "ui/CFilesView.h"
#include "ui/ConsoleActions.h"
#include "ui/TransferProgressDelegate.h"

#include <QAction>
#include <QTest>
#include <filesystem>
#include <fstream>

using zlk::CFilesView;
using zlk::DeviceListModel;
using zlk::test::Console;
using zlk::test::LogLines;
using zlk::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Simulator device indices, in the order initTestCase adds alpha, bravo and charlie.
constexpr std::size_t kAlpha = 0;
constexpr std::size_t kBravo = 1;
constexpr std::size_t kCharlie = 2; // down

void WriteBytes(const std::string& path, const std::string& bytes) {
    // trunc makes a rewrite replace the whole file, which
    // versionsSortAsTextAndInvalidFileLosesItsRowOnce relies on when it rewrites large.cfg.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A binary configuration file's header: type id, version at offset 20.
std::string ConfigHeader(const std::string& typeId, std::uint32_t version, std::size_t size,
                         bool littleEndian = false) {
    // A buffer of `size` zero bytes. The type id is copied to its start, cut off at `size`.
    std::string bytes(size, '\0');
    bytes.replace(0, std::min<std::size_t>(typeId.size(), size), typeId.substr(0, size));
    // The version is written only when bytes 20..23 fit. It is big-endian by default: 1004000 =
    // 0x000F51E0 is stored as 00 0F 51 E0, or as E0 51 0F 00 when littleEndian is set.
    if (size >= 24) {
        for (int i = 0; i < 4; ++i) {
            const int shift = littleEndian ? 8 * i : 8 * (3 - i);
            bytes[20 + static_cast<std::size_t>(i)] = static_cast<char>((version >> shift) & 0xFF);
        }
    }
    return bytes;
}

} // namespace

// One simulator and one console are shared by all slots. cleanup empties the files list, the
// messages, the records and the log pane, so each test adds its own files and checks its own
// devices.
class OperationsTest : public QObject {
    Q_OBJECT

    TempDir dir_;
    std::unique_ptr<zlk::LogManager> log_;
    std::unique_ptr<zlk::devsim::DeviceSimulator> simulator_;
    std::unique_ptr<Console> console_;

    [[nodiscard]] QString Path(const std::string& name) const {
        return QString::fromStdString(dir_ / name);
    }
    [[nodiscard]] std::string LogText() const {
        // backupRefusesAnUnusableFolder searches this file for its error line.
        return zlk::test::ReadFile(dir_ / "logs/zlk00.log");
    }
    [[nodiscard]] zlk::OperationCommands& Ops() const { return console_->frame->Operations(); }
    [[nodiscard]] CFilesView& Files() const { return *console_->frame->FilesView(); }
    [[nodiscard]] zlk::ConsoleActions& Actions() const { return console_->frame->Actions(); }

    void Check(const QString& name, bool checked) const {
        const int row = console_->RowNamed(name);
        // A negative row means the name is not in the devices list.
        QVERIFY(row >= 0);
        console_->Devices().setData(console_->Devices().index(row, 0),
                                    checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
    void CheckOnly(const QStringList& names) const {
        // Walks all three devices so that any name not listed is unchecked.
        for (const char* name : {"alpha", "bravo", "charlie"}) {
            Check(QString::fromLatin1(name), names.contains(QString::fromLatin1(name)));
        }
    }
    void SetBackupFolder(const std::string& folder) const {
        console_->engine->Settings().Update([&](zlk::AppSettings& s) { s.backupFolder = folder; });
    }
    // Adds a file through the Add file command; the messages it showed.
    QStringList AddFile(const QString& path) const {
        // Counts the messages already shown, so only those raised by this add are returned; an
        // empty list means the file was accepted without a message.
        const qsizetype before = console_->prompts.shown.size();
        console_->prompts.openFiles = {path};
        Ops().AddFile();
        QStringList texts;
        for (qsizetype i = before; i < console_->prompts.shown.size(); ++i) {
            texts.append(console_->prompts.shown[i].text);
        }
        return texts;
    }
    // The requests a device received whose form action is `action`.
    [[nodiscard]] std::vector<zlk::devsim::RequestRecord>
    Requests(std::size_t device, const std::string& action) const {
        std::vector<zlk::devsim::RequestRecord> found;
        for (const auto& record : simulator_->Records(device)) {
            // Matches either the form's cgiaction field or a substring of the request path, so
            // requests such as downloadbackup and do_reboot are found however they were sent.
            if (record.Field("cgiaction") == action ||
                record.path.find(action) != std::string::npos) {
                found.push_back(record);
            }
        }
        return found;
    }
    // The line that sums up a batch on one device with the unavailable one skipped.
    void WaitForSummary(const QString& name, int succeeded = 1, int skipped = 1) const {
        // For example, ("Update", 1, 0) gives "Update: 1 succeeded, 0 failed, 0 skipped
        // (unavailable)". The failed count is always 0 here.
        const QString line = QStringLiteral("%1: %2 succeeded, 0 failed, %3 skipped (unavailable)")
                                 .arg(name)
                                 .arg(succeeded)
                                 .arg(skipped);
        QTRY_VERIFY2_WITH_TIMEOUT(LogLines(console_->frame->LogPane()).contains(line),
                                  qPrintable(LogLines(console_->frame->LogPane()).join('\n')),
                                  30000);
    }
    void WaitAvailable(const QString& name) const {
        QTRY_COMPARE_WITH_TIMEOUT(console_->State(name),
                                  static_cast<int>(zlk::DeviceState::Available), 30000);
    }
    void WaitIdle() const {
        // Waits for both the task registry and the model's busy counter, since either one can
        // still be catching up.
        QTRY_COMPARE_WITH_TIMEOUT(console_->Registry().BusyCount(), std::size_t{0}, 30000);
        QTRY_COMPARE(console_->Devices().Counters().busy, 0U);
    }

private slots:
    void initTestCase() {
        zlk::test::UseTemporarySettings(dir_);
        log_ = std::make_unique<zlk::LogManager>(dir_ / "logs/zlk.log");
        zlk::InstallLogManager(log_.get());
        simulator_ = std::make_unique<zlk::devsim::DeviceSimulator>();
        for (const char* name : {"alpha", "bravo", "charlie"}) {
            zlk::devsim::DeviceConfig config;
            config.name = name;
            config.productName = "PBX-100";
            config.softwareVersion = "5.2.4";
            simulator_->AddDevice(config);
        }
        // Charlie is unreachable, so two devices are available and one is unavailable, and a batch
        // that includes charlie reports it as skipped.
        simulator_->SetBehaviour(kCharlie, {.down = true});
        console_ = std::make_unique<Console>();
        QVERIFY(console_->OpenFleet(*simulator_, dir_ / "fleet.zlk"));
        QTRY_COMPARE_WITH_TIMEOUT(console_->Devices().Counters().available, 2U, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(console_->Devices().Counters().unavailable, 1U, 20000);
        // An ascending sort by name makes rows 0, 1 and 2 alpha, bravo and charlie; the "first
        // row" cases in enablingRules depend on this.
        console_->frame->BoardsView()->SetSort(DeviceListModel::NameColumn, false);
    }

    void cleanupTestCase() {
        console_.reset();
        simulator_.reset();
        zlk::InstallLogManager(nullptr);
    }

    void cleanup() {
        WaitIdle();
        // Selects every row and queues a yes for the removal question, so each test starts with an
        // empty files list.
        Files().selectAll();
        console_->prompts.yesNo = {true};
        Ops().RemoveFiles();
        console_->prompts.shown.clear();
        simulator_->ClearRecords();
        console_->frame->LogPane().Clear(); // each test waits for its own summary lines
    }

    void addFileRefusesDuplicatesAndKeepsPathsDifferingInCase() {
        WriteBytes(dir_ / "Site.cfg", "VERSION=1.2.3\nA\n");
        WriteBytes(dir_ / "site.cfg", "VERSION=1.2.4\nB\n");
        WriteBytes(dir_ / "notes.txt", "just text\n");
        QCOMPARE(AddFile(Path("Site.cfg")), QStringList{});
        QCOMPARE(AddFile(Path("site.cfg")), QStringList{}); // another file on this system
        // A different string that names the same file as Site.cfg. The sub directory is created
        // before the add so that the path resolves, and the file is refused as a duplicate.
        const QString sameFile = Path("sub/../Site.cfg");
        fs::create_directories(dir_ / "sub");
        QCOMPARE(AddFile(sameFile),
                 QStringList{"The file \"" + sameFile + "\" already exists in the list"});
        // A plain text file is refused with the open-error message that begins with its path.
        QCOMPARE(AddFile(Path("notes.txt")),
                 QStringList{Path("notes.txt") +
                             "\r\n\r\nAn error occurred while opening file.\r\nPlease, select a "
                             "valid legible configuration or firmware update file."});
        // Site.cfg and site.cfg are both kept.
        QCOMPARE(Files().RowCount(), 2);
    }

    void versionsSortAsTextAndInvalidFileLosesItsRowOnce() {
        WriteBytes(dir_ / "small.cfg", "VERSION=0.0.99\n");
        WriteBytes(dir_ / "large.cfg", "VERSION=0.1.0\n");
        AddFile(Path("small.cfg"));
        AddFile(Path("large.cfg"));
        // Ascending by the version column; the comment below explains why large.cfg comes first.
        Files().SetSort(CFilesView::VersionColumn, false);
        // Packed 256 and 99 compared as text: "256" < "99".
        QCOMPARE(Files().PathAt(0), Path("large.cfg"));
        Files().SetAllChecked(true);
        CheckOnly({"alpha"});

        // Turns the listed file invalid after it was added, so only the check made when Update
        // runs can catch it.
        WriteBytes(dir_ / "large.cfg", "no longer a configuration file, and longer\n");
        Ops().Update();
        const QString invalid =
            "The file " + Path("large.cfg") + " is not a valid legible configuration file.";
        QCOMPARE(console_->prompts.shown.size(), 1);
        QCOMPARE(console_->prompts.shown[0].text, invalid);
        // The invalid file loses its row and the valid one stays.
        QCOMPARE(Files().RowCount(), 1);
        Ops().Rules().Apply(); // the rules never show it again
        Ops().Update();        // merged into the running batch: one summary for both
        QCOMPARE(console_->prompts.shown.size(), 1);
        // One success on alpha; charlie is unchecked, so nothing is skipped.
        WaitForSummary("Update", 1, 0);
        // Sort -1 brings back the unsorted list order for the later tests.
        Files().SetSort(-1, false);
    }

    void updateSendsCheckedFilesInListOrderToCheckedAvailableDevices() {
        WriteBytes(dir_ / "a.cfg", "VERSION=1.0.0\nfirst\n");
        WriteBytes(dir_ / "b.cfg", "VERSION=1.0.1\nsecond\n");
        WriteBytes(dir_ / "c.cfg", "VERSION=1.0.2\nunchecked\n");
        AddFile(Path("a.cfg"));
        AddFile(Path("b.cfg"));
        AddFile(Path("c.cfg"));
        // Descending by path, the rows are c, b, a. Checking rows 1 and 2 checks b.cfg and a.cfg
        // and leaves c.cfg unchecked.
        Files().SetSort(CFilesView::PathColumn, true); // c, b, a
        Files().SetChecked(1, true);
        Files().SetChecked(2, true);
        // Bravo is available and charlie is down, which gives the default summary of 1 succeeded
        // and 1 skipped.
        CheckOnly({"bravo", "charlie"});
        WaitAvailable("bravo");
        Ops().Rules().Apply();
        QVERIFY(Actions().update->isEnabled());
        Ops().Update();
        WaitIdle();
        WaitForSummary("Update");

        QVERIFY(Requests(kAlpha, "upload").empty());
        std::vector<std::string> sent;
        for (const auto& record : simulator_->Records(kBravo)) {
            for (const auto& file : record.files) {
                sent.push_back(fs::path(file.fileName).filename().string());
            }
        }
        // The files go in the order shown after sorting, b before a, not in the order they were
        // added.
        QCOMPARE(sent, (std::vector<std::string>{"b.cfg", "a.cfg"}));
        Files().SetSort(-1, false);
    }

    void rebootRestoreLanguageAndBackupReachTheCheckedDevices() {
        const std::string restore = dir_ / "restore.bin";
        // 56 bytes with version 1004000 is the header that restoreChecksTheChosenFile accepts in
        // its first row.
        WriteBytes(restore, ConfigHeader("Tavrel cfg", 1004000, 56));
        WriteBytes(dir_ / "lang.bin", std::string(3000, 'L'));
        // This folder does not exist yet; the backup must create it.
        const std::string backups = dir_ / "new-backups/";
        SetBackupFolder(backups);
        // Charlie is down, so each of the four batches ends as 1 succeeded and 1 skipped.
        CheckOnly({"alpha", "charlie"});

        // Restore and Reboot last: the device is away while it restarts.
        WaitAvailable("alpha");
        Ops().Backup();
        WaitForSummary("Backup");
        QVERIFY(fs::is_directory(backups)); // made when missing
        // The backup is written into a subfolder named after the device, and that subfolder must
        // not be empty.
        QVERIFY(fs::exists(backups + "alpha") && !fs::is_empty(backups + "alpha"));
        // Each operation waits for alpha to be Available again before the next one starts.
        WaitAvailable("alpha");
        console_->prompts.openFiles = {Path("lang.bin")};
        Ops().Language();
        WaitForSummary("Language");
        WaitAvailable("alpha");
        Ops().Reboot();
        WaitForSummary("Reboot");
        WaitAvailable("alpha");
        console_->prompts.openFiles = {QString::fromStdString(restore)};
        Ops().Restore();
        WaitForSummary("Restore");
        // Bravo was not checked, so it gets no backup folder.
        QVERIFY(!fs::exists(backups + "bravo"));
        QCOMPARE(console_->prompts.shown.size(), 0);

        for (const auto& record : simulator_->Records(kBravo)) {
            QCOMPARE(record.Field("cgiaction"), std::string("do_getinfo")); // polls only
        }
        std::vector<std::string> uploads;
        for (const auto& record : simulator_->Records(kAlpha)) {
            for (const auto& file : record.files) {
                uploads.push_back(fs::path(file.fileName).filename().string());
            }
        }
        // Only Language and Restore upload a file, and they do so in the order they were run.
        QCOMPARE(uploads, (std::vector<std::string>{"lang.bin", "restore.bin"}));
        QVERIFY(!Requests(kAlpha, "do_reboot").empty());
        QVERIFY(!Requests(kAlpha, "downloadbackup").empty());
    }

    void largeUploadShowsGrowingProgressInItsRow() {
        // 50 MiB, so the upload reports its progress in several steps.
        constexpr std::uint64_t kSize = 50ULL * 1024 * 1024;
        WriteBytes(dir_ / "big.bin", std::string(kSize, 'P'));
        CheckOnly({"bravo", "charlie"});
        WaitAvailable("bravo");
        const int bravo = console_->Devices().DevidAt(console_->RowNamed("bravo"));
        std::vector<std::uint64_t> seen;
        bool drawn = true;
        const auto connection =
            connect(console_->events.get(), &zlk::EngineEventQueue::transferProgress, this,
                    [&](int devid, zlk::DeviceAction, const QString&, quint64 done, quint64 total) {
                        if (devid == bravo) {
                            // Every event for bravo must carry the file's full size as its total.
                            QCOMPARE(total, kSize);
                            seen.push_back(done);
                            const auto bar = Ops().Progress().ProgressOf(devid);
                            drawn = drawn && bar && bar->done == done;
                        }
                    });
        // Language uploads the file chosen here. Its final done count equals the file size,
        // because nothing is added to it.
        console_->prompts.openFiles = {Path("big.bin")};
        Ops().Language();
        WaitForSummary("Language");
        // The lambda captures locals by reference, so it is disconnected before they go out of
        // scope.
        disconnect(connection);
        QVERIFY(!seen.empty());
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QCOMPARE(seen.back(), kSize);
        QVERIFY(drawn);
        QTRY_VERIFY(!Ops().Progress().ProgressOf(bravo)); // the bar goes when the device is idle
        fs::remove(dir_ / "big.bin");
    }

    void backupRefusesAnUnusableFolder_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("relative") << "backups/"
                                  << "ERROR: Backup Folder path is relative: backups/";
        QTest::newRow("empty") << ""
                               << "ERROR: Backup Folder is empty: ";
        // afile is a regular file that the test writes, so "afile/" cannot be used as a folder.
        // Only the "ERROR: " prefix of its log line is matched.
        QTest::newRow("a file") << Path("afile/") << "ERROR: ";
    }
    void backupRefusesAnUnusableFolder() {
        QFETCH(QString, folder);
        QFETCH(QString, logLine);
        WriteBytes(dir_ / "afile", "not a folder");
        SetBackupFolder(folder.toStdString());
        CheckOnly({"alpha", "bravo"});
        Ops().Backup();
        QCOMPARE(console_->prompts.shown.size(), 1);
        QCOMPARE(console_->prompts.shown[0].text,
                 QString("Backup files folder is not properly configured.\r\nUse "
                         "\"Parameters->Settings\" menu command to specify a valid backup files "
                         "folder."));
        // Waits until the error line appears in the log file.
        QTRY_VERIFY(LogText().find(logLine.toStdString()) != std::string::npos);
        // Gives any request that was queued despite the refusal 300 ms to reach the simulator
        // before the checks below.
        QTest::qWait(300);
        QVERIFY(Requests(kAlpha, "downloadbackup").empty());
        QVERIFY(Requests(kBravo, "downloadbackup").empty());
    }

    void restoreChecksTheChosenFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("accepted");
        const auto row = [](const char* name, const std::string& bytes, bool accepted) {
            QTest::newRow(name) << QByteArray::fromStdString(bytes) << accepted;
        };
        // The "Tavrel cfg" type is accepted at version 1004000 and refused at 1004001. "TavrelMGW
        // cfg" is refused at 1004000 and accepted at 2000000. "K70IPPBXcfg" is accepted with its
        // version written little-endian. A 40-byte file is refused even though its version bytes
        // fit.
        row("first generation at its limit", ConfigHeader("Tavrel cfg", 1004000, 56), true);
        row("first generation above it", ConfigHeader("Tavrel cfg", 1004001, 64), false);
        row("second generation", ConfigHeader("TavrelMIPPBXcfg", 2000000, 64), true);
        row("second generation only type, old", ConfigHeader("TavrelMGW cfg", 1004000, 64), false);
        row("second generation only type", ConfigHeader("TavrelMGW cfg", 2000000, 64), true);
        row("little-endian family", ConfigHeader("K70IPPBXcfg", 1004000, 56, true), true);
        row("too short for a header", ConfigHeader("Tavrel cfg", 1004000, 40), false);
    }
    void restoreChecksTheChosenFile() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, accepted);
        WriteBytes(dir_ / "candidate.bin", bytes.toStdString());
        // No device is checked, so only the chosen file's check is exercised.
        CheckOnly({});
        console_->prompts.openFiles = {Path("candidate.bin")};
        Ops().Restore();
        // No message means the file was accepted.
        QCOMPARE(console_->prompts.shown.isEmpty(), accepted);
        if (!accepted) {
            QCOMPARE(console_->prompts.shown[0].text,
                     QString("Please, select a valid binary configuration file!"));
        }
    }

    void restoreStartsInTheFirstCheckedDevicesBackupFolder() {
        const std::string backups = dir_ / "start/";
        fs::create_directories(backups + "bravo");
        SetBackupFolder(backups);
        CheckOnly({"alpha", "bravo"}); // alpha has no folder yet
        // Alpha is the first checked device but has no folder, so the start folder is bravo's.
        // With only alpha checked, it falls back to the backup folder itself.
        QCOMPARE(Ops().RestoreStartFolder(), QString::fromStdString(backups + "bravo"));
        CheckOnly({"alpha"});
        QCOMPARE(Ops().RestoreStartFolder(), QString::fromStdString(backups));
    }

    void enablingRules_data() {
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<QStringList>("busy");
        QTest::addColumn<bool>("descending");
        // The rows mark devices busy with SetBusy. Rows four and five differ only in sort order.
        // With alpha above bravo, a busy alpha disables Update; with bravo on top, Update is
        // enabled. Settings is disabled whenever any device is busy.
        QTest::addColumn<bool>("common"); // Reboot, Restore, Backup, Language, Company, Scenario
        QTest::addColumn<bool>("update");
        QTest::addColumn<bool>("settings");
        const QStringList both{"alpha", "bravo"};
        QTest::newRow("idle, checked available")
            << both << QStringList{} << false << true << true << true;
        QTest::newRow("only an unavailable device checked")
            << QStringList{"charlie"} << QStringList{} << false << false << false << true;
        QTest::newRow("busy unchecked device")
            << both << QStringList{"charlie"} << false << false << true << false;
        QTest::newRow("busy first row, checked second")
            << QStringList{"bravo"} << QStringList{"alpha"} << false << false << false << false;
        QTest::newRow("the same rows swapped")
            << QStringList{"bravo"} << QStringList{"alpha"} << true << false << true << false;
    }
    void enablingRules() {
        QFETCH(QStringList, checked);
        QFETCH(QStringList, busy);
        QFETCH(bool, descending);
        QFETCH(bool, common);
        QFETCH(bool, update);
        QFETCH(bool, settings);
        WaitAvailable("alpha"); // a language pack restarts the device that took it
        WaitAvailable("bravo");
        WriteBytes(dir_ / "rule.cfg", "VERSION=2.0.0\n");
        // Adds a checked file so that the file condition holds in every row.
        AddFile(Path("rule.cfg"));
        Files().SetAllChecked(true);
        CheckOnly(checked);
        // The sort is applied before marking devices busy, so the rules see the row order that the
        // row asks for.
        console_->frame->BoardsView()->SetSort(DeviceListModel::NameColumn, descending);
        DeviceListModel& devices = console_->Devices();
        for (const QString& name : busy) {
            // SetBusy takes a devid, which is looked up from the device's current row.
            devices.SetBusy(devices.DevidAt(console_->RowNamed(name)), true);
        }
        Ops().Rules().Apply();
        for (QAction* action : {Actions().reboot, Actions().restore, Actions().backup,
                                Actions().language, Actions().company, Actions().scenario}) {
            QVERIFY2(action->isEnabled() == common, qPrintable(action->objectName()));
        }
        QCOMPARE(Actions().update->isEnabled(), update);
        QCOMPARE(Actions().settings->isEnabled(), settings);
        // Clears every busy mark and restores the ascending sort, so the next row and the later
        // tests start from the usual layout.
        for (int row = 0; row < devices.rowCount(); ++row) {
            devices.SetBusy(devices.DevidAt(row), false);
        }
        console_->frame->BoardsView()->SetSort(DeviceListModel::NameColumn, false);
    }

    void filesListSurvivesARestartWithoutItsChecks() {
        WriteBytes(dir_ / "one.cfg", "VERSION=1.0.0\n");
        WriteBytes(dir_ / "One.cfg", "VERSION=1.0.0\n");
        WriteBytes(dir_ / "two.cfg", "VERSION=1.0.0\n");
        // Writes a saved list straight into the files view's settings group before any new Console
        // starts. It holds a duplicate of one.cfg, a name differing only in case, a missing file
        // and an empty entry.
        QSettings settings;
        settings.beginGroup(CFilesView::kSettingsGroup);
        const QStringList saved{Path("two.cfg"), Path("one.cfg"),  Path("One.cfg"),
                                Path("one.cfg"), Path("gone.cfg"), QString()};
        for (int i = 0; i < saved.size(); ++i) {
            settings.setValue(QStringLiteral("File%1").arg(i), saved[i]);
        }
        // FilesCount counts all six entries, including those expected to be dropped.
        settings.setValue("FilesCount", saved.size());
        settings.setValue("SortColumn", -1);
        settings.endGroup();
        // Three rows remain in saved order: the duplicate, the missing file and the empty entry
        // are dropped, and One.cfg is kept beside one.cfg.
        const QStringList expected{Path("two.cfg"), Path("one.cfg"), Path("One.cfg")};
        {
            // This Console is destroyed at the end of the block, after its files were checked.
            Console first;
            CFilesView& files = *first.frame->FilesView();
            QCOMPARE(files.RowCount(), 3);
            for (int row = 0; row < 3; ++row) {
                QCOMPARE(files.PathAt(row), expected[row]);
            }
            files.SetAllChecked(true);
        }
        Console second;
        CFilesView& files = *second.frame->FilesView();
        QCOMPARE(files.RowCount(), 3);
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(files.PathAt(row), expected[row]);
            // The list is loaded again after the restart, but none of the checks set before it
            // come back.
            QVERIFY(!files.CheckedAt(row));
        }
    }

    // Last: it closes the window.
    void closingWhileBusyStopsTheTasksOnYes() {
        // Replies delayed by 20 s keep the reboot task busy while the window is being closed.
        simulator_->SetBehaviour(kAlpha, {.replyDelay = std::chrono::milliseconds(20000)});
        WaitAvailable("alpha");
        CheckOnly({"alpha"});
        Ops().Reboot();
        QTRY_VERIFY(console_->Registry().BusyCount() > 0);
        // Answering No to the close question keeps the window open and the reboot running.
        console_->prompts.yesNo = {false};
        QVERIFY(!console_->frame->close()); // No: the reboot goes on
        QCOMPARE(console_->Registry().BusyCount(), std::size_t{1});
        console_->prompts.yesNo = {true};
        console_->prompts.yesNoCancel = {zlk::UserPrompts::Answer::No}; // do not save
        QVERIFY(console_->frame->close());
        // Closing with Yes stops the tasks and empties the registry.
        QCOMPARE(console_->Registry().Size(), std::size_t{0});
        QCOMPARE(console_->Registry().BusyCount(), std::size_t{0});
        // Resets alpha's behaviour once the tasks are stopped.
        simulator_->SetBehaviour(kAlpha, {});
    }
};

QTEST_MAIN(OperationsTest)
#include "OperationsTest.moc"
