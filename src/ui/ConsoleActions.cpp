/*
 * Creates every main-window command as a QAction child of this object through Make, which sets the
 * object name, caption, optional tip and enabled state in one call. Most commands start disabled;
 * only New, Open, Save As, Exit, About, the demo and the recent-file slots start enabled. All
 * returns the named actions followed by the recent-file slots.
 */
#include "ui/ConsoleActions.h"

#include <QAction>
#include <QKeySequence>

namespace zlk {
namespace {

// Commands default to disabled, so a new one stays off until it is enabled explicitly.
QAction* Make(QObject* parent, const QString& name, const QString& text, const QString& tip = {},
              bool enabled = false) {
    auto* action = new QAction(text, parent); // owned by parent
    action->setObjectName(name);
    // One tip serves both the hover tooltip and the status-bar text; an empty tip sets neither.
    if (!tip.isEmpty()) {
        action->setToolTip(tip);
        action->setStatusTip(tip);
    }
    action->setEnabled(enabled);
    return action;
}

} // namespace

ConsoleActions::ConsoleActions(QObject* parent) : QObject(parent) {
    // Object names are also the keys of CommandIconFor, so renaming one here turns its ribbon icon
    // into a null icon.
    fileNew = Make(this, "fileNew", tr("&New"), {}, true);
    fileNew->setShortcut(QKeySequence::New);
    fileOpen = Make(this, "fileOpen", tr("&Open..."), {}, true);
    fileOpen->setShortcut(QKeySequence::Open);
    fileSave = Make(this, "fileSave", tr("&Save"));
    fileSave->setShortcut(QKeySequence::Save);
    fileSaveAs = Make(this, "fileSaveAs", tr("Save &As..."), {}, true);
    settings = Make(this, "settings", tr("S&ettings"), tr("Configure application settings"));
    exit = Make(this, "exit", tr("E&xit"), {}, true);
    about = Make(this, "about", tr("About"), {}, true);
    demo = Make(this, "demo", tr("Try the demo fleet"),
                tr("Open simulated devices on this computer to see the console at work"), true);
    for (int i = 0; i < kRecentFiles; ++i) {
        // Named recentFile1 to recentFile4; the slots start with no text and hidden, but enabled.
        QAction* recent = Make(this, QStringLiteral("recentFile%1").arg(i + 1), {}, {}, true);
        recent->setVisible(false);
        recentFiles.append(recent);
    }

    update = Make(this, "update", tr("Update"), tr("Upload legible configuration file"));
    firmware = Make(this, "firmware", tr("Firmware"),
                    tr("Upload and install firmware file on selected device"));
    reboot = Make(this, "reboot", tr("Reboot"), tr("Remotely initiate a system reboot on device"));
    restore = Make(this, "restore", tr("Restore"), tr("Upload and restore device configuration"));
    backup = Make(this, "backup", tr("Backup"), tr("Backup and download device configuration"));
    language = Make(this, "language", tr("Language"), tr("Update device language pack"));
    company = Make(this, "company", tr("Company"),
                   tr("Update company details, such as the static and dynamic logos"));
    scenario = Make(this, "scenario", tr("Scenario"), tr("Update attendant custom scenario"));

    addDevice = Make(this, "addDevice", tr("Add"), tr("Add new device"));
    editDevice = Make(this, "editDevice", tr("Edit"));
    removeDevice = Make(this, "removeDevice", tr("Remove"));
    manageDevice = Make(this, "manageDevice", tr("Manage"));
    checkAllDevices = Make(this, "checkAllDevices", tr("Check All"));
    uncheckAllDevices = Make(this, "uncheckAllDevices", tr("Uncheck All"));
    // Check Group and Uncheck Group appear on no ribbon panel, but All still lists them.
    checkGroup = Make(this, "checkGroup", tr("&Check Group"));
    uncheckGroup = Make(this, "uncheckGroup", tr("&Uncheck Group"));

    addFile = Make(this, "addFile", tr("Add"), tr("Add new firmware/configuration file"));
    viewEditFile = Make(this, "viewEditFile", tr("View/Edit"));
    removeFile = Make(this, "removeFile", tr("Remove"));
    checkAllFiles = Make(this, "checkAllFiles", tr("Check All"));
    uncheckAllFiles = Make(this, "uncheckAllFiles", tr("Uncheck All"));
}

QList<QAction*> ConsoleActions::All() const {
    QList<QAction*> all{fileNew,         fileOpen,
                        fileSave,        fileSaveAs,
                        settings,        exit,
                        about,           demo,
                        update,          firmware,
                        reboot,          restore,
                        backup,          language,
                        company,         scenario,
                        addDevice,       editDevice,
                        removeDevice,    manageDevice,
                        checkAllDevices, uncheckAllDevices,
                        checkGroup,      uncheckGroup,
                        addFile,         viewEditFile,
                        removeFile,      checkAllFiles,
                        uncheckAllFiles};
    // 29 named actions, followed by the kRecentFiles slots: 33 in total with kRecentFiles = 4.
    all.append(recentFiles);
    return all;
}

} // namespace zlk
