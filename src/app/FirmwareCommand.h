#pragma once

#include <QObject>
#include <QSet>
#include <functional>
#include <vector>

class QDialog;

namespace zlk {

class CMainFrame;
class ConsoleEngine;
class UserPrompts;

// The Firmware command: installs the checked firmware image on every checked Available device.
// It warns once when the image would downgrade a device, asks device by device whether to back
// up first (until a "To All" answer; closing the question queues nothing for any device), checks
// the backup folder when any backup is wanted, and then queues one request per device that the
// engine runs as backup then flash, dropping the flash when the backup fails.
//
// Enabled when a firmware image is checked, no device is busy and a checked device is
// Available. Made by the main window; GUI thread only.
class FirmwareCommand : public QObject {
    Q_OBJECT
public:
    FirmwareCommand(CMainFrame& frame, ConsoleEngine& engine, UserPrompts& prompts);

    void Run();
    void ApplyRule();

    // Shows a modal dialog of the command and returns when it has closed; the console runs it
    // with exec(), a test answers it by pressing its buttons.
    std::function<void(QDialog&)> runDialog;

private:
    // Asks about each of `devices` until a "To All" answer; false when a question was closed.
    // `backups` gets those whose configuration is to be backed up first.
    [[nodiscard]] bool AskBackups(const std::vector<int>& devices, QSet<int>& backups);

    CMainFrame& frame_;
    ConsoleEngine& engine_;
    UserPrompts& prompts_;
};

} // namespace zlk
