#pragma once

#include <QList>
#include <QObject>

class QAction;

namespace zlk {

// Every command of the main window as one QAction, shared by the ribbon, the File menu, the
// context menus and the keyboard, so that a command's caption, tooltip, shortcut and enabled
// state live in one place. Commands whose handling is not built yet stay disabled.
//
// Owned by the main window (the actions are children of `parent`); GUI thread only.
class ConsoleActions : public QObject {
    Q_OBJECT
public:
    explicit ConsoleActions(QObject* parent);

    // Workspace and application.
    QAction* fileNew = nullptr;
    QAction* fileOpen = nullptr;
    QAction* fileSave = nullptr;
    QAction* fileSaveAs = nullptr;
    QAction* settings = nullptr;
    QAction* exit = nullptr;
    QAction* about = nullptr;
    QAction* demo = nullptr; // "Try the demo fleet": only with an empty, untitled workspace
    // The recent-file list: one action per entry, hidden while the entry is empty.
    QList<QAction*> recentFiles;

    // Operations on the checked devices.
    QAction* update = nullptr;
    QAction* firmware = nullptr;
    QAction* reboot = nullptr;
    QAction* restore = nullptr;
    QAction* backup = nullptr;
    QAction* language = nullptr;
    QAction* company = nullptr;
    QAction* scenario = nullptr;

    // Device management.
    QAction* addDevice = nullptr;
    QAction* editDevice = nullptr;
    QAction* removeDevice = nullptr;
    QAction* manageDevice = nullptr;
    QAction* checkAllDevices = nullptr;
    QAction* uncheckAllDevices = nullptr;
    QAction* checkGroup = nullptr;
    QAction* uncheckGroup = nullptr;

    // Upload files.
    QAction* addFile = nullptr;
    QAction* viewEditFile = nullptr;
    QAction* removeFile = nullptr;
    QAction* checkAllFiles = nullptr;
    QAction* uncheckAllFiles = nullptr;

    static constexpr int kRecentFiles = 4;

    // Every action above, for tests and for enabling rules that walk them.
    [[nodiscard]] QList<QAction*> All() const;
};

} // namespace zlk
