// The ribbon: every command in its panel with its caption and tooltip, the File menu, and the
// commands not built yet disabled.

#include "ui/CRibbon.h"
#include "ui/ConsoleActions.h"

#include <QAction>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

using zlk::ConsoleActions;
using zlk::CRibbon;

namespace {

// Turns actions into comparable texts. A separator with no text becomes "-". A non-separator
// action with empty text stays an empty string, like the four entries after Recent Documents in
// the File menu check.
QStringList Texts(const QList<QAction*>& actions) {
    QStringList texts;
    for (const QAction* action : actions) {
        // A separator that carries text keeps its text, so only bare dividers turn into "-".
        const bool line = action->isSeparator() && action->text().isEmpty();
        texts.append(line ? QStringLiteral("-") : action->text());
    }
    return texts;
}

} // namespace

class RibbonTest : public QObject {
    Q_OBJECT
private slots:
    // Builds the ribbon from a fresh action set and checks that there are two tabs with their
    // mnemonic titles, and that the File and About buttons are in place. It then checks each tab's
    // panels for caption, action order and a button per action.
    void tabsAndPanelsHoldEveryCommandInOrder() {
        QWidget owner;
        ConsoleActions actions(&owner);
        CRibbon ribbon(actions);
        QCOMPARE(ribbon.Tabs()->count(), 2);
        QCOMPARE(ribbon.Tabs()->tabText(0), "&Main");
        QCOMPARE(ribbon.Tabs()->tabText(1), "Mana&ge");
        QCOMPARE(ribbon.FileButton()->text(), "&File");
        QCOMPARE(ribbon.AboutButton()->defaultAction(), actions.about);

        // The expected layout is indexed by tab, then by panel: tab 0 holds New, Operation and
        // Parameters, and tab 1 holds Devices and Files.
        const QList<QList<CRibbon::Panel>> expected{
            {{"New", {actions.fileNew, actions.fileOpen, actions.fileSave}},
             {"Operation",
              {actions.update, actions.firmware, actions.reboot, actions.restore, actions.backup,
               actions.language, actions.company, actions.scenario}},
             {"Parameters", {actions.settings}}},
            {{"Devices",
              {actions.addDevice, actions.editDevice, actions.removeDevice, actions.manageDevice,
               actions.checkAllDevices, actions.uncheckAllDevices}},
             {"Files",
              {actions.addFile, actions.viewEditFile, actions.removeFile, actions.checkAllFiles,
               actions.uncheckAllFiles}}}};
        for (int tab = 0; tab < 2; ++tab) {
            const QList<CRibbon::Panel> panels = ribbon.Panels(tab);
            QCOMPARE(panels.size(), expected[tab].size());
            for (int i = 0; i < panels.size(); ++i) {
                QCOMPARE(panels[i].caption, expected[tab][i].caption);
                // Actions are compared by their texts rather than their pointers, so a mismatch
                // prints readable captions, with bare separators shown as "-".
                QCOMPARE(Texts(panels[i].actions), Texts(expected[tab][i].actions));
                for (QAction* action : panels[i].actions) {
                    // Every action listed in a panel must also have a button of its own in the
                    // ribbon.
                    QVERIFY(ribbon.ButtonFor(action) != nullptr);
                }
            }
        }
    }

    // Each row holds the object name looked up in the action set, the expected caption with any &
    // mnemonic, and the tooltip.
    void commandsCarryTheirCaptionsAndTooltips_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("Add device") << "addDevice"
                                    << "Add"
                                    << "Add new device";
        QTest::newRow("Update") << "update"
                                << "Update"
                                << "Upload legible configuration file";
        QTest::newRow("Reboot") << "reboot"
                                << "Reboot"
                                << "Remotely initiate a system reboot on device";
        QTest::newRow("Firmware") << "firmware"
                                  << "Firmware"
                                  << "Upload and install firmware file on selected device";
        QTest::newRow("Add file") << "addFile"
                                  << "Add"
                                  << "Add new firmware/configuration file";
        QTest::newRow("Settings") << "settings"
                                  << "S&ettings"
                                  << "Configure application settings";
        QTest::newRow("Restore") << "restore"
                                 << "Restore"
                                 << "Upload and restore device configuration";
        QTest::newRow("Backup") << "backup"
                                << "Backup"
                                << "Backup and download device configuration";
        QTest::newRow("Language") << "language"
                                  << "Language"
                                  << "Update device language pack";
        QTest::newRow("Company") << "company"
                                 << "Company"
                                 << "Update company details, such as the static and dynamic logos";
        QTest::newRow("Scenario") << "scenario"
                                  << "Scenario"
                                  << "Update attendant custom scenario";
    }
    // The row's first column must match the QAction's objectName, because the action is found by
    // name among the action set's children.
    void commandsCarryTheirCaptionsAndTooltips() {
        QFETCH(QString, action);
        QFETCH(QString, caption);
        QFETCH(QString, tooltip);
        QWidget owner;
        ConsoleActions actions(&owner);
        auto* found = actions.findChild<QAction*>(action);
        QVERIFY(found != nullptr);
        QCOMPARE(found->text(), caption);
        QCOMPARE(found->toolTip(), tooltip);
        // Operations and device and file management come with their own work: shown, not yet
        // usable.
        QVERIFY(!found->isEnabled());
    }

    // Checks the File menu entries in order by text. It then checks that the workspace commands,
    // Exit and About start enabled while Save starts disabled.
    void fileMenuListsTheWorkspaceCommandsRecentFilesAndExit() {
        QWidget owner;
        ConsoleActions actions(&owner);
        CRibbon ribbon(actions);
        QCOMPARE(Texts(ribbon.FileMenu()->actions()),
                 (QStringList{"&New", "&Open...", "&Save", "Save &As...", "S&ettings",
                              "Recent Documents", "", "", "", "", "-", "Try the demo fleet", "-",
                              "E&xit"}));
        for (QAction* always :
             {actions.fileNew, actions.fileOpen, actions.fileSaveAs, actions.exit, actions.about}) {
            // QVERIFY2 puts the action's text in the failure message, so the failing command is
            // named.
            QVERIFY2(always->isEnabled(), qPrintable(always->text()));
        }
        QVERIFY(!actions.fileSave->isEnabled()); // until the workspace is modified
    }

    // Shows the ribbon so that key events reach it. It then checks that Alt+U triggers Update
    // while the Main tab is current, but not once the Manage tab is current.
    void keyTipPressesItsButtonOnTheShownTab() {
        QWidget owner;
        ConsoleActions actions(&owner);
        CRibbon ribbon(actions);
        ribbon.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ribbon));
        // Update starts disabled, so it is enabled here; otherwise the key press would have
        // nothing to trigger.
        actions.update->setEnabled(true);
        int updates = 0;
        connect(actions.update, &QAction::triggered, &ribbon, [&updates] { ++updates; });
        QTest::keyClick(&ribbon, Qt::Key_U, Qt::AltModifier);
        // QTRY_COMPARE keeps processing events and retrying for a while, so a trigger delivered
        // later through the event loop still counts.
        QTRY_COMPARE(updates, 1);
        ribbon.Tabs()->setCurrentIndex(1); // Manage: Alt+U is Uncheck All there
        QTest::keyClick(&ribbon, Qt::Key_U, Qt::AltModifier);
        // A fixed wait gives a stray trigger time to arrive before the count is checked to have
        // stayed at 1.
        QTest::qWait(300);
        QCOMPARE(updates, 1);
    }
};

#include "RibbonTest.moc"
// Factory called from the test runner's main, which takes ownership of the returned object.
QObject* MakeRibbonTest() {
    return new RibbonTest;
}
