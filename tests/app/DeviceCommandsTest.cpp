// The device list's commands against simulated devices: Add, Edit (description, address,
// rename with its backup folder), Remove with each answer, Manage's redirect page, the
// enabling rules, Check Group and Check all. The dialog is answered by filling its controls.

#include "app/DeviceCommands.h"

#include "ConsoleFixture.h"
#include "app/CZLKDoc.h"
#include "app/CommandRules.h"
#include "models/DeviceListModel.h"
#include "ui/CBoardDlg.h"
#include "ui/CBoardsView.h"
#include "ui/CDevicePane.h"
#include "ui/ConsoleActions.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>

using zlk::DeviceFields;
using zlk::DeviceListModel;
using zlk::test::Console;
using zlk::test::TempDir;
namespace fs = std::filesystem;

// Catches what the console hands the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // The URLs the console asked the desktop to open, in order; cleared in init().
    QList<QUrl> urls;
    // NOLINTNEXTLINE(readability-redundant-access-specifiers): moc needs the slots section
public slots:
    // QDesktopServices calls this slot by the name given to setUrlHandler, so it must remain a
    // slot named Open.
    void Open(const QUrl& url) { urls.append(url); }
};

// init() builds a fresh console for each slot and cleanup() destroys it. The simulator, with four
// devices of which the fourth never answers, lives for the whole run, and its records are cleared
// per slot.
class DeviceCommandsTest : public QObject {
    Q_OBJECT

    TempDir dir_;
    std::unique_ptr<zlk::devsim::DeviceSimulator> simulator_;
    std::unique_ptr<Console> c_;
    UrlCatcher catcher_;

    [[nodiscard]] zlk::DeviceCommands& Commands() const { return c_->frame->DeviceCmds(); }
    [[nodiscard]] zlk::ConsoleActions& Actions() const { return c_->frame->Actions(); }
    [[nodiscard]] QString Port(std::size_t device) const {
        return QString::number(simulator_->Port(device));
    }

    // Adds a device on simulated device `device` straight through the registry.
    int AddDevice(const std::string& name, std::size_t device, const std::string& group = {},
                  bool sel = false) {
        DeviceFields f;
        f.name = name;
        f.group = group;
        f.address = std::string("127.0.0.1");
        f.secure = false;
        f.port = std::to_string(simulator_->Port(device));
        f.sport = std::string("443");
        f.username = std::string("admin");
        f.sel = sel;
        // The registry's id for the new device, which callers pass to GetBoard or DeleteBoards.
        const int devid = c_->Registry().AddBoard(f);
        // QTRY_VERIFY returns plain void on failure. Wrapping it in a void lambda lets this
        // int-returning function use it.
        [&] { QTRY_VERIFY(c_->RowNamed(QString::fromStdString(name)) >= 0); }();
        return devid;
    }
    // Selects the row of `name` alone.
    void Select(const QString& name) {
        zlk::CBoardsView& view = *c_->frame->BoardsView();
        // Walks the view's shown (proxy) rows, so a row hidden by the filter cannot be selected.
        for (int row = 0; row < view.model()->rowCount(); ++row) {
            if (view.model()->index(row, 0).data() == name) {
                // ClearAndSelect with Rows makes this the only selected row.
                view.selectionModel()->select(view.model()->index(row, 0),
                                              QItemSelectionModel::ClearAndSelect |
                                                  QItemSelectionModel::Rows);
                // The throttled rules catch up with the selection.
                QTRY_VERIFY(c_->frame->Actions().removeDevice->isEnabled());
                return;
            }
        }
        // Reached when no shown row carries the name.
        QFAIL("no such row");
    }
    // Answers the next dialog by typing `texts` into the named controls and pressing OK.
    void AnswerDialog(const std::map<QString, QString>& texts, bool secure = false,
                      const std::function<void()>& meanwhile = {}) {
        // The runner stands in for showing the dialog. It types into the line edits found by
        // object name, sets Secure, runs the extra step, presses OK and returns the result. The
        // arguments are copied into the runner, which outlives this call.
        Commands().SetDialogRunner([texts, secure, meanwhile](zlk::CBoardDlg& dialog) {
            for (const auto& [control, text] : texts) {
                // findChild returns nullptr for an unknown object name, so each key must match a
                // control of the dialog.
                dialog.findChild<QLineEdit*>(control)->setText(text);
            }
            dialog.findChild<QCheckBox*>("Secure")->setChecked(secure);
            if (meanwhile) {
                meanwhile();
            }
            // accept() runs the dialog's checks on OK. result() tells whether they passed.
            dialog.accept();
            return dialog.result();
        });
    }
    [[nodiscard]] bool Checked(const QString& name) const {
        // Reads the check box of the source model's row, not the proxy's.
        return c_->Devices().index(c_->RowNamed(name), 0).data(Qt::CheckStateRole).toInt() ==
               Qt::Checked;
    }

private slots:
    void initTestCase() {
        zlk::test::UseTemporarySettings(dir_);
        simulator_ = std::make_unique<zlk::devsim::DeviceSimulator>();
        simulator_->AddDevices(4);
        simulator_->SetBehaviour(3, {.down = true});
        // File URLs the console opens go to catcher_ instead of the desktop.
        QDesktopServices::setUrlHandler("file", &catcher_, "Open");
    }
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler("file");
        simulator_.reset();
    }
    void init() {
        zlk::AppSettings settings = zlk::test::FastPolling();
        settings.backupFolder = dir_ / "backups/";
        // Emptied and recreated for every slot, so no slot sees another slot's backup files.
        fs::remove_all(settings.backupFolder);
        fs::create_directories(settings.backupFolder);
        c_ = std::make_unique<Console>(settings);
        // Cleared so that WaitForRecords counts only this slot's requests.
        simulator_->ClearRecords();
        catcher_.urls.clear();
    }
    void cleanup() { c_.reset(); }

    void addGivesAnUncheckedRowThatIsPolled() {
        AnswerDialog({{"Name", "new-pbx"}, {"Address", "127.0.0.1"}, {"Port", Port(0)}});
        Actions().addDevice->trigger();
        QTRY_VERIFY(c_->RowNamed("new-pbx") >= 0);
        // A newly added device starts unchecked.
        QVERIFY(!Checked("new-pbx"));
        QVERIFY(c_->frame->Doc().IsModified());
        // Waits until the simulator records at least one request to device 0.
        QVERIFY(simulator_->WaitForRecords(0, 1));
        QTRY_COMPARE_WITH_TIMEOUT(c_->State("new-pbx"), 1, 10000);
        QCOMPARE(c_->Cell("new-pbx", DeviceListModel::HostColumn), "127.0.0.1:" + Port(0));

        // A second device of the same name is refused and nothing is added.
        c_->prompts.shown.clear();
        // The runner presses OK with a duplicate name. The dialog refuses and stays open, so the
        // runner reports Rejected whenever the dialog is still visible or not accepted.
        Commands().SetDialogRunner([](zlk::CBoardDlg& dialog) {
            dialog.findChild<QLineEdit*>("Name")->setText("new-pbx");
            dialog.findChild<QLineEdit*>("Address")->setText("127.0.0.1");
            dialog.accept();
            return dialog.isVisible() || dialog.result() != QDialog::Accepted
                       ? int(QDialog::Rejected)
                       : dialog.result();
        });
        Actions().addDevice->trigger();
        // Exactly one message, the uniqueness error.
        QCOMPARE(c_->prompts.shown.size(), 1);
        QCOMPARE(c_->prompts.shown[0].text, "Device name must be unique!");
        // Still only the first device is registered.
        QCOMPARE(c_->Registry().Size(), std::size_t{1});
    }

    void editKeepsOrRestartsTheDeviceAsItsFieldsRequire() {
        AddDevice("pbx", 0);
        QTRY_COMPARE_WITH_TIMEOUT(c_->State("pbx"), 1, 10000);
        Select("pbx");

        // The description alone: no restart, the state stays.
        QList<int> states;
        // Records the state at every model change, to tell whether it ever passed through 2
        // (Unknown).
        connect(&c_->Devices(), &QAbstractItemModel::dataChanged, this,
                [&] { states.append(c_->State("pbx")); });
        AnswerDialog({{"Description", "rack 2"}});
        Actions().editDevice->trigger();
        QTRY_COMPARE(c_->Cell("pbx", DeviceListModel::DescriptionColumn), "rack 2");
        // A description-only edit never sends the state through Unknown.
        QVERIFY(!states.contains(2));
        QCOMPARE(c_->State("pbx"), 1);
        QVERIFY(c_->frame->Doc().IsModified());

        // The address: Unknown until the new worker's first poll, then Available.
        simulator_->SetBehaviour(0, {.replyDelay = std::chrono::milliseconds(300)});
        states.clear();
        AnswerDialog({{"Address", "localhost"}});
        // Calls Edit directly rather than through the action; it acts on the same selected row.
        Commands().Edit();
        QTRY_COMPARE_WITH_TIMEOUT(c_->Cell("pbx", DeviceListModel::HostColumn),
                                  "localhost:" + Port(0), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(c_->State("pbx"), 1, 10000);
        QVERIFY2(states.contains(2), "the state did not pass through Unknown");
        simulator_->SetBehaviour(0, {});

        // A rename moves the backup folder with its files.
        const fs::path backups = dir_ / "backups";
        // The backup folder is named after the device.
        fs::create_directories(backups / "pbx");
        std::ofstream(backups / "pbx" / "old.bin") << "backup";
        AnswerDialog({{"Name", "pbx-lab"}});
        Commands().Edit();
        QTRY_VERIFY(c_->RowNamed("pbx-lab") >= 0);
        // The file follows the new name and the old folder is gone.
        QVERIFY(fs::exists(backups / "pbx-lab" / "old.bin"));
        QVERIFY(!fs::exists(backups / "pbx"));
    }

    void editOfADeviceThatVanishedMeanwhileChangesNothing() {
        const int gone = AddDevice("gone", 0);
        AddDevice("stays", 1);
        Select("gone");
        // The extra step deletes the device from both the registry and the model while the dialog
        // is open, before OK is pressed.
        AnswerDialog({{"Name", "renamed"}}, false, [&] {
            QCOMPARE(c_->Registry().DeleteBoards({gone}, false), std::size_t{1});
            c_->Devices().RemoveDevice(gone);
        });
        // Cleared so the check at the end shows that this Edit did not mark the workspace.
        c_->frame->Doc().SetWorkspaceModified(false);
        Commands().Edit();
        QCOMPARE(c_->Registry().Size(), std::size_t{1});
        // Gives any queued update time to arrive before checking that no renamed row appeared.
        QTest::qWait(100);
        QCOMPARE(c_->RowNamed("renamed"), -1);
        QVERIFY(c_->RowNamed("stays") >= 0);
        QVERIFY(!c_->frame->Doc().IsModified());
    }

    void removeAsksAndKeepsOrDeletesTheBackups() {
        const fs::path backups = dir_ / "backups";
        for (const char* name : {"keep", "drop"}) {
            AddDevice(name, 0);
            fs::create_directories(backups / name);
            std::ofstream(backups / name / "b.bin") << "backup";
        }
        // One Delete: the selected device, the scripted answer to the Yes/No/Cancel question, and
        // whether the device and its backup file should survive.
        struct Step {
            const char* name;
            zlk::UserPrompts::Answer answer;
            bool deviceStays;
            bool folderStays;
        };
        using A = zlk::UserPrompts::Answer;
        // Cancel keeps both, No removes the device but keeps its folder, and Yes removes both.
        // Keep is actually removed in the second step, so the order matters.
        const Step steps[] = {{"keep", A::Cancel, true, true},
                              {"keep", A::No, false, true},
                              {"drop", A::Yes, false, false}};
        for (const Step& step : steps) {
            c_->frame->Doc().SetWorkspaceModified(false);
            const std::size_t before = c_->Registry().Size();
            Select(step.name);
            c_->prompts.yesNoCancel = {step.answer};
            c_->prompts.questions.clear();
            // The Delete key on the list starts the removal.
            QTest::keyClick(c_->frame->BoardsView(), Qt::Key_Delete);
            // Each Delete asks exactly one question, always the same text.
            QCOMPARE(c_->prompts.questions, QStringList{zlk::DeviceCommands::RemoveQuestion()});
            QCOMPARE(c_->RowNamed(step.name) >= 0, step.deviceStays);
            QCOMPARE(c_->Registry().Size(), step.deviceStays ? before : before - 1);
            QCOMPARE(fs::exists(backups / step.name / "b.bin"), step.folderStays);
            // The workspace is marked modified only when a device was actually removed.
            QCOMPARE(c_->frame->Doc().IsModified(), !step.deviceStays);
        }
        // Both devices are gone after the three steps.
        QCOMPARE(c_->Registry().Size(), std::size_t{0});
    }

    void manageOpensARedirectPageOnlyItsOwnerCanRead() {
        DeviceFields f;
        AddDevice("web", 0);
        AddDevice("down", 3);
        {
            // Board 0 is "web", the first device added.
            auto board = c_->Registry().GetBoard(0);
            f = board->Fields();
            board.Release();
            // These credentials need percent-encoding: the space becomes %20, & %26, / %2F, ? %3F,
            // and the UTF-8 bytes of é become %C3%A9, as in the URL expected below.
            f.password = std::string("p&w d/\xc3\xa9?");
            f.username = std::string("ad min");
            QVERIFY(c_->Registry().EditBoard(0, f));
        }
        QTRY_COMPARE_WITH_TIMEOUT(c_->State("web"), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(c_->State("down"), 0, 10000);

        // Enabled for exactly one selected Available device.
        Select("down");
        // EvaluateNow runs the throttled rules at once instead of waiting for them.
        c_->frame->Rules().EvaluateNow();
        QVERIFY(!Actions().manageDevice->isEnabled());
        Commands().Manage();
        QVERIFY(catcher_.urls.isEmpty());
        Select("web");
        c_->frame->Rules().EvaluateNow();
        QVERIFY(Actions().manageDevice->isEnabled());
        QVERIFY(Actions().editDevice->isEnabled());

        Actions().manageDevice->trigger();
        QCOMPARE(catcher_.urls.size(), 1);
        const QString page = catcher_.urls[0].toLocalFile();
        // Mode 0600: only the owner can read or write the page holding the credentials.
        struct stat info {};
        QCOMPARE(::stat(page.toLocal8Bit().constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600U);
        QFile file(page);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        const QString url = "http://127.0.0.1:" + Port(0) +
                            "/?username=ad%20min&passwd=p%26w%20d%2F%C3%A9%3F&cgiaction=do_save";
        QCOMPARE(zlk::DeviceCommands::ManageUrl(f), url);
        // The URL appears HTML-escaped in the page, so each & appears as &amp;.
        QVERIFY2(html.contains("url=" + url.toHtmlEscaped()), qPrintable(html));

        // Destroying the console deletes the page.
        c_.reset(); // the console exits
        QVERIFY(!QFile::exists(page));
    }

    void checkGroupAndCheckAllCountEveryDevice() {
        // a and c have no group and b is in "lab", so Check Group on a reaches c but not b.
        AddDevice("a", 0, "", false);
        AddDevice("b", 1, "lab", false);
        AddDevice("c", 2, "", false);
        Select("a");
        c_->frame->Rules().EvaluateNow();
        QVERIFY(Actions().checkGroup->isEnabled());
        Actions().checkGroup->trigger();
        QVERIFY(Checked("a"));
        QVERIFY(!Checked("b"));
        QVERIFY(Checked("c"));
        QVERIFY(c_->frame->Doc().IsModified());
        // The check is stored in the registry's fields too; id 2 is "c".
        QVERIFY(c_->Registry().GetBoard(2)->Fields().sel);

        // One pass: one notification, one modified mark, one counter update.
        QSignalSpy changed(&c_->Devices(), &QAbstractItemModel::dataChanged);
        QSignalSpy marked(&c_->Devices(), &DeviceListModel::modified);
        QSignalSpy counted(&c_->Devices(), &DeviceListModel::countersChanged);
        Actions().checkAllDevices->trigger();
        QCOMPARE(c_->Devices().Counters().checked, 3U);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(marked.size(), 1);
        QCOMPARE(counted.size(), 1);
        QVERIFY(c_->Registry().GetBoard(1)->Fields().sel);
        Select("b");
        // Uncheck Group on b clears only the "lab" group, leaving a checked.
        Actions().uncheckGroup->trigger();
        QVERIFY(!Checked("b"));
        QVERIFY(Checked("a"));
        Actions().uncheckAllDevices->trigger();
        QCOMPARE(c_->Devices().Counters().checked, 0U);
    }

    void filterHidesRowsButCommandsCountEveryDevice() {
        // lab-gw sits on device 3, which never answers, so it becomes Unavailable.
        AddDevice("hq-pbx", 0, "hq");
        AddDevice("lab-pbx", 1, "lab");
        AddDevice("lab-gw", 3, "lab");
        QTRY_COMPARE_WITH_TIMEOUT(c_->State("lab-gw"), 0, 10000);
        const QAbstractItemModel& shown = *c_->frame->BoardsView()->model();
        QLineEdit& filter = *c_->frame->DevicePane()->FilterBox();

        // The filter ignores case: "HQ" matches hq-pbx.
        filter.setText("HQ");
        QCOMPARE(shown.rowCount(), 1);
        QCOMPARE(shown.index(0, 0).data().toString(), "hq-pbx");
        QCOMPARE(Commands().Groups(), (QStringList{"hq", "lab"})); // hidden groups offered too
        QCOMPARE(c_->frame->statusBar()->currentMessage(),
                 "Showing 1 of 3 devices; commands apply to every checked device, shown or not.");
        QTRY_VERIFY(Actions().checkAllDevices->isEnabled()); // the rules caught up
        Actions().checkAllDevices->trigger();
        // Check all counts all three devices, two of them hidden.
        QCOMPARE(c_->Devices().Counters().checked, 3U);
        QTRY_COMPARE(c_->frame->CounterTexts().at(3), "Checked: 3");

        // The filter also matches the status text.
        filter.setText("unavail"); // by state
        QCOMPARE(shown.rowCount(), 1);
        QCOMPARE(shown.index(0, 0).data().toString(), "lab-gw");
        // And the host column's address:port text.
        filter.setText("127.0.0.1:" + Port(1)); // by address and port
        QCOMPARE(shown.rowCount(), 1);
        QCOMPARE(shown.index(0, 0).data().toString(), "lab-pbx");

        // Check Group reaches the hidden device of the same group.
        Select("lab-pbx");
        // The hidden lab-gw is in the same group, so it is unchecked too, while hq-pbx keeps its
        // check.
        Actions().uncheckGroup->trigger();
        QVERIFY(!Checked("lab-gw"));
        QVERIFY(Checked("hq-pbx"));

        filter.clear();
        QCOMPARE(shown.rowCount(), 3);
        QCOMPARE(c_->frame->statusBar()->currentMessage(), "Ready");
    }

    void mouseAndKeysOfTheList() {
        AddDevice("pbx", 0);
        QTRY_COMPARE_WITH_TIMEOUT(c_->State("pbx"), 1, 10000);
        c_->frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(c_->frame.get()));
        zlk::CBoardsView& view = *c_->frame->BoardsView();
        QWidget* viewport = view.viewport();
        // The centre of row 0's second column, in viewport coordinates.
        const QPoint row = view.visualRect(view.model()->index(0, 1)).center();
        QStringList dialogs;
        // Rejects every dialog and records its title, so nothing is edited or added.
        Commands().SetDialogRunner([&](zlk::CBoardDlg& dialog) {
            dialogs.append(dialog.windowTitle());
            return int(QDialog::Rejected);
        });

        // A single click first selects the row the double-click then acts on.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, row);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, row);
        QCOMPARE(dialogs, QStringList{"Edit"});
        QVERIFY(catcher_.urls.isEmpty());
        // With Ctrl, a double-click opens Manage's page instead of the Edit dialog.
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::ControlModifier, row);
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(catcher_.urls.size(), 1);

        // Ctrl or Shift with Delete removes nothing.
        QTest::keyClick(&view, Qt::Key_Delete, Qt::ControlModifier);
        QTest::keyClick(&view, Qt::Key_Delete, Qt::ShiftModifier);
        QVERIFY(c_->prompts.questions.isEmpty());

        // The hand over a row while Ctrl is held.
        QCursor::setPos(viewport->mapToGlobal(row));
        QTest::keyPress(&view, Qt::Key_Control);
        QCOMPARE(viewport->cursor().shape(), Qt::PointingHandCursor);
        QTest::keyRelease(&view, Qt::Key_Control);
        QCOMPARE(viewport->cursor().shape(), Qt::ArrowCursor);
    }

    // The menu's own captions, each with its command's state at the moment it opens, and the
    // keys the captions name.
    void contextMenuShowsItsCaptionsAndTheKeysWork() {
        AddDevice("pbx", 0);
        c_->frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(c_->frame.get()));
        zlk::CBoardsView& view = *c_->frame->BoardsView();
        const QPoint row = view.visualRect(view.model()->index(0, 1)).center();
        // The menu blocks inside sendEvent. The zero timer fires within the menu's event loop,
        // reads the actions and closes the menu, so sendEvent returns with items filled.
        const auto openMenu = [&] {
            QStringList items;
            QTimer::singleShot(0, this, [&items] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QVERIFY(menu != nullptr);
                for (const QAction* action : menu->actions()) {
                    // Disabled actions get " (off)" appended.
                    items.append(action->text() + (action->isEnabled() ? "" : " (off)"));
                }
                menu->close();
            });
            QContextMenuEvent event(QContextMenuEvent::Mouse, row,
                                    view.viewport()->mapToGlobal(row));
            QApplication::sendEvent(view.viewport(), &event);
            return items;
        };
        Select("pbx");
        QCOMPARE(openMenu(),
                 (QStringList{"&Add...\tIns", "&Edit...\tEnter", "&Delete\tDel", "&Manage",
                              "&Check Group", "&Uncheck Group", "C&heck all", "U&ncheck all"}));
        // With the rules not re-run, the disabled entries below show that opening the menu
        // evaluates them itself.
        view.clearSelection(); // the rules have not run since: the menu runs them itself
        QCOMPARE(openMenu(),
                 (QStringList{"&Add...\tIns", "&Edit...\tEnter (off)", "&Delete\tDel (off)",
                              "&Manage (off)", "&Check Group (off)", "&Uncheck Group (off)",
                              "C&heck all", "U&ncheck all"}));
        Select("pbx");

        QStringList dialogs;
        Commands().SetDialogRunner([&](zlk::CBoardDlg& dialog) {
            dialogs.append(dialog.windowTitle());
            return int(QDialog::Rejected);
        });
        // The rules must have run for the new selection before Enter can reach Edit.
        c_->frame->Rules().EvaluateNow();
        // Return opens Edit for the selected row and Insert opens Add.
        QTest::keyClick(&view, Qt::Key_Return);
        QTest::keyClick(&view, Qt::Key_Insert);
        QCOMPARE(dialogs, (QStringList{"Edit", "Add"}));
    }

    void rulesFollowTheSelection() {
        // With no devices, only Add is enabled.
        c_->frame->Rules().EvaluateNow();
        QVERIFY(Actions().addDevice->isEnabled());
        QVERIFY(!Actions().checkAllDevices->isEnabled());
        QVERIFY(!Actions().editDevice->isEnabled());
        AddDevice("x", 0);
        AddDevice("y", 1);
        c_->frame->Rules().EvaluateNow();
        // Check all needs at least one device, and Remove needs a selection.
        QVERIFY(Actions().checkAllDevices->isEnabled());
        QVERIFY(!Actions().removeDevice->isEnabled());
        // With two rows selected, Remove and Check Group are enabled, while Edit and Manage need
        // exactly one selected row.
        c_->frame->BoardsView()->selectAll();
        c_->frame->Rules().EvaluateNow();
        QVERIFY(Actions().removeDevice->isEnabled());
        QVERIFY(Actions().checkGroup->isEnabled());
        QVERIFY(!Actions().editDevice->isEnabled());
        QVERIFY(!Actions().manageDevice->isEnabled());
    }
};

QTEST_MAIN(DeviceCommandsTest)
#include "DeviceCommandsTest.moc"
