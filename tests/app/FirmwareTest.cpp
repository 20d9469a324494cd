// The Firmware command against simulated devices: the downgrade question, the ask-backup dialog
// answered device by device, the backup folder check, what each device receives and in which
// order, a flash dropped for its failed backup, and the upload's progress in the row.

#include "ConsoleFixture.h"
#include "app/CZLKDoc.h"
#include "app/FirmwareCommand.h"
#include "app/OperationCommands.h"
#include "log/LogManager.h"
#include "models/DeviceListModel.h"
#include "models/LogPaneModel.h"
#include "ui/CAskBackupDlg.h"
#include "ui/CBoardsView.h"
#include "ui/CFilesView.h"
#include "ui/ConsoleActions.h"
#include "ui/TransferProgressDelegate.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

using zlk::CAskBackupDlg;
using zlk::DeviceListModel;
using zlk::test::Console;
using zlk::test::LogLines;
using zlk::test::TempDir;
using Answer = zlk::CAskBackupDlg::Answer;
using Actions = std::vector<std::string>;
namespace fs = std::filesystem;

Q_DECLARE_METATYPE(zlk::CAskBackupDlg::Answer)

namespace {

// Device names in the order initTestCase adds them to the simulator, so the index of a name here
// is also its device index in Received and SetBehaviour, and CheckOnly walks all four.
const char* const kNames[] = {"alpha", "bravo", "charlie", "delta"};
// Charlie is made unreachable in initTestCase, so a run with all four checked ends as three
// flashed and one skipped (unavailable).
constexpr std::size_t kAlpha = 0;
constexpr std::size_t kBravo = 1;
constexpr std::size_t kCharlie = 2; // down
constexpr std::size_t kDelta = 3;

// Returns the value's four bytes, most significant first; for example 0x01020304 gives the bytes
// 01 02 03 04, since i = 0 shifts by 24 and i = 3 shifts by 0.
std::string BigEndian32(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * (3 - i))) & 0xFF);
    }
    return bytes;
}

// A firmware image: a 512-byte header with its version, then `payload` bytes.
void WriteImage(const std::string& path, std::uint32_t packedVersion, std::size_t payload = 4096) {
    // The header is 512 zero bytes with three big-endian words written at offsets 0, 20 and 28.
    // The payload follows it, so the file is 512 + payload bytes long, which is the final upload
    // count that flashShowsItsProgressInTheRow expects.
    std::string image(512, '\0');
    image.replace(0, 4, BigEndian32(0x37354628));
    image.replace(20, 4, BigEndian32(packedVersion));
    image.replace(28, 4, BigEndian32(1));
    image.append(payload, '\x5a');
    // trunc lets every test rewrite the same image.bin without leaving bytes from a longer earlier
    // image behind.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << image;
}

} // namespace

// All slots share one simulator, one console and one backup folder. cleanup resets the prompts,
// the records, the log pane and the folder between tests, so each test checks its own devices and
// writes its own image.
class FirmwareTest : public QObject {
    Q_OBJECT

    TempDir dir_;
    // Installed as the process-wide log manager in initTestCase. cleanupTestCase uninstalls it
    // only after the console and the simulator are destroyed.
    std::unique_ptr<zlk::LogManager> log_;
    std::unique_ptr<zlk::devsim::DeviceSimulator> simulator_;
    std::unique_ptr<Console> console_;
    QList<Answer> answers_; // the ask-backup dialog's answers, in order
    QStringList asked_;     // the ask-backup dialog's questions, in order

    // Finds the command by object name under the frame and dereferences the result without a
    // check, so the frame must have a child with that name.
    [[nodiscard]] zlk::FirmwareCommand& Command() const {
        return *console_->frame->findChild<zlk::FirmwareCommand*>(
            QStringLiteral("FirmwareCommand"));
    }
    [[nodiscard]] zlk::OperationCommands& Ops() const { return console_->frame->Operations(); }
    [[nodiscard]] QStringList Pane() const { return LogLines(console_->frame->LogPane()); }

    // Sets a state for every device, unchecking the names not listed, so no check left over from
    // an earlier test survives.
    void CheckOnly(const QStringList& names) const {
        for (const char* name : kNames) {
            const int row = console_->RowNamed(QString::fromLatin1(name));
            console_->Devices().setData(console_->Devices().index(row, 0),
                                        names.contains(QString::fromLatin1(name)) ? Qt::Checked
                                                                                  : Qt::Unchecked,
                                        Qt::CheckStateRole);
        }
    }
    void SetBackupFolder(const std::string& folder) const {
        // cleanup sets dir_/backups/ again after each test, which undoes the relative folder used
        // in backupFolderIsCheckedOnlyWhenABackupIsWanted.
        console_->engine->Settings().Update([&](zlk::AppSettings& s) { s.backupFolder = folder; });
    }
    // Lists the image and checks it as the only firmware of the files pane.
    void UseImage(std::uint32_t packedVersion, std::size_t payload = 4096) const {
        const QString path = QString::fromStdString(dir_ / "image.bin");
        WriteImage(path.toStdString(), packedVersion, payload);
        zlk::CFilesView& files = *console_->frame->FilesView();
        // Empties the files pane first: it selects every row and queues a true answer for the
        // removal's yes/no question, so the new image ends up as the only row.
        files.selectAll();
        console_->prompts.yesNo = {true};
        Ops().RemoveFiles();
        // AddFile takes its path from the queued openFiles prompt, not from a file dialog.
        console_->prompts.openFiles = {path};
        Ops().AddFile();
        files.SetAllChecked(true);
        console_->prompts.questions.clear(); // the removal's own question
    }
    // What a device was asked beyond its polls.
    [[nodiscard]] Actions Received(std::size_t device) const {
        Actions actions;
        for (const auto& record : simulator_->Records(device)) {
            // do_getinfo polls keep arriving during a test, so dropping them leaves only the
            // operation requests, in the order the device received them.
            if (record.Field("cgiaction") != "do_getinfo") {
                actions.push_back(record.Field("cgiaction"));
            }
        }
        return actions;
    }
    void WaitForSummary(int succeeded, int failed, int skipped) const {
        // For example, (3, 0, 1) gives "Firmware: 3 succeeded, 0 failed, 1 skipped (unavailable)",
        // and the pane must hold exactly this line.
        const QString line = QStringLiteral("Firmware: %1 succeeded, %2 failed, %3 skipped "
                                            "(unavailable)")
                                 .arg(succeeded)
                                 .arg(failed)
                                 .arg(skipped);
        // Polls for up to 20 s; on timeout the message from Diagnosis shows what was logged, shown
        // and asked instead.
        QTRY_VERIFY2_WITH_TIMEOUT(Pane().contains(line), qPrintable(Diagnosis()), 20000);
    }
    [[nodiscard]] QString Diagnosis() const {
        QStringList shown;
        for (const auto& message : console_->prompts.shown) {
            shown.append(message.text);
        }
        // Joins the pane's Firmware lines, every shown message and every ask-backup question into
        // one text for a failure message.
        return Pane().filter(QStringLiteral("Firmware:")).join('\n') +
               "\nshown: " + shown.join('\n') + "\nasked: " + asked_.join('\n');
    }
    void WaitIdleAndAvailable() const {
        // Waits until no task is busy and the three reachable devices are Available again, so the
        // next step starts from the fleet that initTestCase built.
        QTRY_COMPARE_WITH_TIMEOUT(console_->Registry().BusyCount(), std::size_t{0}, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(console_->Devices().Counters().available, 3U, 30000);
    }
    // Runs the command and waits until nothing more can arrive.
    void RunAndSettle() {
        // Used where a run may queue nothing, so there is no summary line to wait for. The 500 ms
        // pause gives any queued work time to start before the idle check.
        Command().Run();
        QTest::qWait(500);
        WaitIdleAndAvailable();
    }

private slots:
    void initTestCase() {
        qRegisterMetaType<Answer>();
        zlk::test::UseTemporarySettings(dir_);
        log_ = std::make_unique<zlk::LogManager>(dir_ / "logs/zlk.log");
        zlk::InstallLogManager(log_.get());
        simulator_ = std::make_unique<zlk::devsim::DeviceSimulator>();
        for (const char* name : kNames) {
            zlk::devsim::DeviceConfig config;
            config.name = name;
            config.softwareVersion = "5.2.4";
            // Every device reports 5.2.4 before and after an update, so a 9.0.0 image is an
            // upgrade for each device and a 5.2.3 image is a downgrade for each, in every test.
            config.versionAfterFirmwareUpdate = "5.2.4"; // every test starts from the same fleet
            simulator_->AddDevice(config);
        }
        // With charlie down, the wait below needs three available devices and one unavailable.
        simulator_->SetBehaviour(kCharlie, {.down = true});
        console_ = std::make_unique<Console>();
        QVERIFY(console_->OpenFleet(*simulator_, dir_ / "fleet.zlk"));
        QTRY_COMPARE_WITH_TIMEOUT(console_->Devices().Counters().available, 3U, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(console_->Devices().Counters().unavailable, 1U, 20000);
        // An ascending sort by name puts the rows in the order alpha, bravo, charlie, delta. The
        // ask-backup questions follow this order, so asked_.first() names alpha.
        console_->frame->BoardsView()->SetSort(DeviceListModel::NameColumn, false);
        // Replaces the modal run. It records the dialog's message label, then answers with the
        // next queued answer, or with Cancel once the queue is empty. Cancel goes through
        // reject(), and any other answer clicks the button that Button returns for it.
        Command().runDialog = [this](QDialog& dialog) {
            auto& ask = dynamic_cast<CAskBackupDlg&>(dialog);
            asked_.append(ask.findChild<QLabel*>(QStringLiteral("message"))->text());
            const Answer answer = answers_.isEmpty() ? Answer::Cancel : answers_.takeFirst();
            if (answer == Answer::Cancel) {
                ask.reject();
            } else {
                ask.Button(answer)->click();
            }
        };
        SetBackupFolder(dir_ / "backups/");
    }

    void cleanupTestCase() {
        // The console goes first and the simulator second, and the log manager is uninstalled
        // last.
        console_.reset();
        simulator_.reset();
        zlk::InstallLogManager(nullptr);
    }

    void cleanup() {
        // Waits before clearing anything, so records or pane lines that the previous test's work
        // produces late land before the reset, not after it.
        WaitIdleAndAvailable();
        answers_.clear();
        asked_.clear();
        console_->prompts.shown.clear();
        console_->prompts.questions.clear();
        console_->prompts.yesNo.clear();
        simulator_->ClearRecords();
        console_->frame->LogPane().Clear();
        SetBackupFolder(dir_ / "backups/");
    }

    // Each button gives its own answer; Escape and closing give Cancel.
    void askBackupDialogAnswers_data() {
        // press holds either a button's exact text, including its & mnemonic, or the word Escape
        // or close for the two ways that use no button.
        QTest::addColumn<QString>("press");
        QTest::addColumn<Answer>("expected");
        QTest::newRow("Yes") << "&Yes" << Answer::Yes;
        QTest::newRow("No") << "&No" << Answer::No;
        QTest::newRow("Yes To All") << "Y&es To All" << Answer::YesToAll;
        QTest::newRow("No To All") << "N&o To All" << Answer::NoToAll;
        QTest::newRow("Escape") << "Escape" << Answer::Cancel;
        QTest::newRow("closed") << "close" << Answer::Cancel;
    }
    void askBackupDialogAnswers() {
        QFETCH(QString, press);
        QFETCH(Answer, expected);
        // The true argument asks for the form that shows all four answer buttons;
        // askBackupSingleDeviceForm uses false.
        CAskBackupDlg dialog(QStringLiteral("Back up?"), true);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        if (press == "Escape") {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        } else if (press == "close") {
            dialog.close();
        } else {
            QPushButton* button = nullptr;
            // Compares the full text, mnemonic included, and keeps the last match.
            for (auto* candidate : dialog.findChildren<QPushButton*>()) {
                if (candidate->text() == press) {
                    button = candidate;
                }
            }
            QVERIFY(button && button->isVisible());
            button->click();
        }
        // Every way of answering must hide the dialog as well as set its result.
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.Result(), expected);
    }

    // The single-device form offers only Yes and No, in the middle places.
    void askBackupSingleDeviceForm() {
        CAskBackupDlg dialog(QStringLiteral("Back up?"), false);
        // In the single-device form, Button returns null for the two To All answers.
        QVERIFY(!dialog.Button(Answer::YesToAll) && !dialog.Button(Answer::NoToAll));
        dialog.Button(Answer::No)->click();
        QCOMPARE(dialog.Result(), Answer::No);
        QCOMPARE(dialog.Button(Answer::Yes)->text(), QString("&Yes"));
    }

    // Which devices are asked and which get a backup before their flash, by the answers given.
    void answersDecideTheBackups_data() {
        // answers is the queue that runDialog consumes. In the to-all rows, devices after the
        // to-all answer are not asked: in "No, then Yes To All", alpha gets No, bravo gets Yes To
        // All, and delta is not asked but is still backed up, giving 2 questions and {false, true,
        // true}. Charlie is never asked because it is unavailable.
        QTest::addColumn<QList<Answer>>("answers");
        QTest::addColumn<int>("questions");
        QTest::addColumn<QList<bool>>("backedUp"); // alpha, bravo, delta
        QTest::newRow("Yes, No, Yes")
            << QList{Answer::Yes, Answer::No, Answer::Yes} << 3 << QList{true, false, true};
        QTest::newRow("Yes To All at once")
            << QList{Answer::YesToAll} << 1 << QList{true, true, true};
        QTest::newRow("No, then Yes To All")
            << QList{Answer::No, Answer::YesToAll} << 2 << QList{false, true, true};
        QTest::newRow("Yes, then No To All")
            << QList{Answer::Yes, Answer::NoToAll} << 2 << QList{true, false, false};
    }
    void answersDecideTheBackups() {
        QFETCH(QList<Answer>, answers);
        QFETCH(int, questions);
        QFETCH(QList<bool>, backedUp);
        // 9.0.0 is above every device's 5.2.4, so the downgrade question must not appear (checked
        // at the end).
        UseImage(zlk::PackVersion(9, 0, 0));
        CheckOnly({"alpha", "bravo", "charlie", "delta"});
        answers_ = answers;
        Command().Run();
        // Three flashes succeed and charlie is skipped as unavailable.
        WaitForSummary(3, 0, 1);
        QCOMPARE(asked_.size(), questions);
        QCOMPARE(asked_.first(), QString("Do you wish to back up the current configuration of "
                                         "alpha before the firmware update?"));
        const std::size_t devices[] = {kAlpha, kBravo, kDelta};
        for (int i = 0; i < 3; ++i) {
            // A flash is always stop services followed by the firmware update. A wanted backup
            // download comes first, and the comparison checks the whole sequence.
            const Actions flash{"do_stop_services", "do_firmware_update"};
            Actions expected = flash;
            if (backedUp[i]) {
                expected.insert(expected.begin(), "do_backup_download"); // before the flash
            }
            QCOMPARE(Received(devices[static_cast<std::size_t>(i)]), expected);
        }
        QVERIFY(Received(kCharlie).empty());
        QVERIFY(console_->prompts.questions.isEmpty()); // no downgrade
    }

    // Closing the question for any device, even after earlier answers, queues nothing at all.
    void closingTheQuestionQueuesNothing() {
        UseImage(zlk::PackVersion(9, 0, 0));
        CheckOnly({"alpha", "bravo", "delta"});
        // Cancel on the third device, after a Yes and a No, must stop the whole run; no earlier
        // answer may already have sent anything.
        answers_ = {Answer::Yes, Answer::No, Answer::Cancel};
        // RunAndSettle is needed because a cancelled run writes no summary line to wait for.
        RunAndSettle();
        QCOMPARE(asked_.size(), 3);
        for (std::size_t device : {kAlpha, kBravo, kDelta}) {
            QVERIFY(Received(device).empty());
        }
    }

    // Two devices run newer firmware: one question; No stops before any backup question.
    void downgradeIsAskedOnce_data() {
        QTest::addColumn<bool>("proceed");
        QTest::newRow("No") << false;
        QTest::newRow("Yes") << true;
    }
    void downgradeIsAskedOnce() {
        QFETCH(bool, proceed);
        // 5.2.3 is below both devices' 5.2.4, yet the downgrade question is asked only once for
        // the two of them.
        UseImage(zlk::PackVersion(5, 2, 3));
        CheckOnly({"alpha", "bravo"});
        // yesNo answers the downgrade question. No To All means a Yes run flashes without backups,
        // and after a No the ask-backup dialog never opens (0 questions).
        console_->prompts.yesNo = {proceed};
        answers_ = {Answer::NoToAll};
        RunAndSettle();
        QCOMPARE(console_->prompts.questions,
                 QStringList{"At least one device with a higher firmware version has been "
                             "detected.\r\nDowngrading the firmware will reset the device to "
                             "factory default settings.\r\n\r\nDo you wish to continue with the "
                             "firmware update?"});
        QCOMPARE(asked_.size(), proceed ? 1 : 0);
        const Actions expected =
            proceed ? Actions{"do_stop_services", "do_firmware_update"} : Actions{};
        QCOMPARE(Received(kAlpha), expected);
        QCOMPARE(Received(kBravo), expected);
    }

    // A wanted backup needs a usable folder; without one nothing is queued. Without any
    // backup wanted the folder does not matter.
    void backupFolderIsCheckedOnlyWhenABackupIsWanted_data() {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("flashed");
        QTest::newRow("backup wanted") << Answer::Yes << false;
        QTest::newRow("no backup") << Answer::No << true;
    }
    void backupFolderIsCheckedOnlyWhenABackupIsWanted() {
        QFETCH(Answer, answer);
        QFETCH(bool, flashed);
        UseImage(zlk::PackVersion(9, 0, 0));
        CheckOnly({"alpha"});
        // A relative path is not a usable folder; OperationsTest expects its own log error for
        // such a path.
        SetBackupFolder("relative/");
        answers_ = {answer};
        RunAndSettle();
        // With Yes, the run stops at the folder check: alpha receives nothing and one message is
        // shown. With No, alpha is flashed and nothing is shown.
        QCOMPARE(!Received(kAlpha).empty(), flashed);
        QCOMPARE(console_->prompts.shown.isEmpty(), flashed);
        if (!flashed) {
            QCOMPARE(console_->prompts.shown[0].text,
                     QString("Backup files folder is not properly configured.\r\nUse "
                             "\"Parameters->Settings\" menu command to specify a valid backup "
                             "files folder."));
        }
    }

    // A device whose backup fails keeps its firmware, and the pane says why.
    void failedBackupDropsTheFlashAndSaysWhy() {
        UseImage(zlk::PackVersion(9, 0, 0));
        CheckOnly({"alpha", "bravo"});
        answers_ = {Answer::YesToAll};
        simulator_->SetBehaviour(kBravo, {.htmlAnswer = true}); // answers "Not supported"
        Command().Run();
        // Bravo counts as failed and nothing is skipped, because charlie is not checked in this
        // test.
        WaitForSummary(1, 1, 0);
        // Restored before the comparisons, because a failing QCOMPARE returns from the slot and
        // would leave bravo answering wrongly in the later tests.
        simulator_->SetBehaviour(kBravo, {});
        QCOMPARE(Received(kAlpha),
                 (Actions{"do_backup_download", "do_stop_services", "do_firmware_update"}));
        // Bravo got only the backup request; its stop-services and update requests were dropped.
        QCOMPARE(Received(kBravo), Actions{"do_backup_download"});
        QVERIFY2(Pane().contains("bravo (Firmware update): Firmware update skipped: backup failed "
                                 "(Not supported)"),
                 qPrintable(Pane().join('\n')));
    }

    // The image's upload shows its progress in the device's row.
    void flashShowsItsProgressInTheRow() {
        // 20 MiB is large enough for the upload to report several progress steps, which
        // seen.size() > 1 checks.
        constexpr std::uint64_t kPayload = 20ULL * 1024 * 1024;
        UseImage(zlk::PackVersion(9, 0, 0), kPayload);
        CheckOnly({"alpha"});
        answers_ = {Answer::No};
        // Progress events carry a devid rather than a row, so alpha's devid is looked up once
        // before the run.
        const int alpha = console_->Devices().DevidAt(console_->RowNamed("alpha"));
        std::vector<std::uint64_t> seen;
        bool drawn = true;
        const auto connection = connect(
            console_->events.get(), &zlk::EngineEventQueue::transferProgress, this,
            [&](int devid, zlk::DeviceAction action, const QString&, quint64 done, quint64) {
                if (devid == alpha && action == zlk::DeviceAction::FirmwareUpdate) {
                    seen.push_back(done);
                    const auto bar = Ops().Progress().ProgressOf(devid);
                    // drawn stays true only if every event found a bar whose done matched the
                    // event.
                    drawn = drawn && bar && bar->done == done;
                }
            });
        Command().Run();
        WaitForSummary(1, 0, 0);
        // The lambda captures seen and drawn by reference, so it is disconnected before they go
        // out of scope.
        disconnect(connection);
        QVERIFY(seen.size() > 1);
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        // The last count is the whole file, header included: 20 × 1024 × 1024 + 512 = 20972032
        // bytes.
        QCOMPARE(seen.back(), kPayload + 512);
        QVERIFY(drawn);
        // Removes the 20 MiB image once its bytes are no longer needed.
        fs::remove(dir_ / "image.bin");
    }

    // The command needs a checked image, no busy device and a checked Available device.
    void enablingRule() {
        QAction* firmware = console_->frame->Actions().firmware;
        UseImage(zlk::PackVersion(9, 0, 0));
        CheckOnly({"alpha"});
        // ApplyRule sets the action's enabled state right away, without waiting for any later
        // update.
        Command().ApplyRule();
        QVERIFY(firmware->isEnabled());
        // Only the unavailable device is checked, so the action is disabled.
        CheckOnly({"charlie"});
        Command().ApplyRule();
        QVERIFY(!firmware->isEnabled());
        CheckOnly({"alpha"});
        // A checked available device without a checked image also disables the action.
        console_->frame->FilesView()->SetAllChecked(false);
        Command().ApplyRule();
        QVERIFY(!firmware->isEnabled());
        // Running it anyway shows exactly one message and nothing more.
        Command().Run();
        QCOMPARE(console_->prompts.shown.size(), 1);
        QCOMPARE(console_->prompts.shown[0].text,
                 QString("Please, check a firmware update file to proceed."));
    }
};

QTEST_MAIN(FirmwareTest)
#include "FirmwareTest.moc"
