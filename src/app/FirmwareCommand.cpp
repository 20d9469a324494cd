/*
 * Wires the Firmware action to Run and adds a rule that enables it only when no device is busy, at
 * least one checked device is Available and a firmware file is checked. Run picks the checked
 * Available devices in display order and warns when any has newer firmware than the image. It asks
 * for each device whether to back up first, checks the backup folder when a backup was chosen, and
 * dispatches one FirmwareUpdate operation. That operation passes each board the image path and its
 * own backup choice.
 */
#include "app/FirmwareCommand.h"

#include "app/CMainFrame.h"
#include "app/CommandRules.h"
#include "app/ConsoleEngine.h"
#include "app/OperationCommands.h"
#include "engine/Operations.h"
#include "engine/TavrelBoard.h"
#include "models/DeviceListModel.h"
#include "models/DeviceSortProxy.h"
#include "ui/CAskBackupDlg.h"
#include "ui/CBoardsView.h"
#include "ui/CFilesView.h"
#include "ui/ConsoleActions.h"
#include "ui/UserPrompts.h"

#include <QAction>
#include <QFile>

namespace zlk {

FirmwareCommand::FirmwareCommand(CMainFrame& frame, ConsoleEngine& engine, UserPrompts& prompts)
    : QObject(&frame), runDialog([](QDialog& dialog) { dialog.exec(); }), frame_(frame),
      engine_(engine), prompts_(prompts) {
    setObjectName(QStringLiteral("FirmwareCommand"));
    connect(frame.Actions().firmware, &QAction::triggered, this, &FirmwareCommand::Run);
    frame.Rules().Add([this] { ApplyRule(); });
}

void FirmwareCommand::ApplyRule() {
    const DeviceCounters& c = frame_.Devices().Counters();
    frame_.Actions().firmware->setEnabled(c.busy == 0 && c.checkedAvailable > 0 &&
                                          frame_.FilesView()->CheckedFirmware().has_value());
}

bool FirmwareCommand::AskBackups(const std::vector<int>& devices, QSet<int>& backups) {
    const DeviceListModel& model = frame_.Devices();
    std::optional<bool> toAll;
    // Once a to-all answer is set, the remaining devices take it without a dialog. Example: for
    // devices [3,7,9], No for 3 and YesToAll for 7 give backups {7,9}.
    for (int devid : devices) {
        if (toAll) {
            if (*toAll) {
                backups.insert(devid);
            }
            continue;
        }
        const int row = model.RowOf(devid);
        const QString name = model.index(row, DeviceListModel::NameColumn).data().toString();
        CAskBackupDlg dialog(QStringLiteral("Do you wish to back up the current configuration of "
                                            "%1 before the firmware update?")
                                 .arg(name),
                             true, &frame_);
        runDialog(dialog);
        switch (dialog.Result()) {
        case CAskBackupDlg::Answer::YesToAll:
            toAll = true;
            // Falls through, so the device answered with YesToAll is backed up too.
            [[fallthrough]];
        case CAskBackupDlg::Answer::Yes:
            backups.insert(devid);
            break;
        case CAskBackupDlg::Answer::NoToAll:
            toAll = false;
            break;
        case CAskBackupDlg::Answer::No:
            break;
        case CAskBackupDlg::Answer::Cancel:
            // Cancel abandons the whole command, and Run then dispatches nothing.
            return false;
        }
    }
    return true;
}

void FirmwareCommand::Run() {
    const auto image = frame_.FilesView()->CheckedFirmware();
    if (!image) {
        prompts_.Show(&frame_, QStringLiteral("Please, check a firmware update file to proceed."),
                      UserPrompts::Icon::Warning);
        return;
    }
    // The checked devices top down; those Available now are asked about. The requests look
    // every checked device up again, so one that has gone away since is skipped.
    const DeviceListModel& model = frame_.Devices();
    std::vector<int> devices;
    for (int devid : frame_.Operations().DisplayOrder()) {
        const int row = model.RowOf(devid);
        if (row >= 0 && model.CheckedAt(row) && model.StateAt(row) == DeviceState::Available) {
            devices.push_back(devid);
        }
    }
    // Any device with a newer version triggers the question; No stops the command before any
    // backup question.
    if (!FindNewerFirmware(engine_.Registry(), devices, image->packedVersion).empty() &&
        !prompts_.AskYesNo(&frame_,
                           QStringLiteral("At least one device with a higher firmware version has "
                                          "been detected.\r\nDowngrading the firmware will reset "
                                          "the device to factory default settings.\r\n\r\nDo you "
                                          "wish to continue with the firmware update?"),
                           UserPrompts::Icon::Warning)) {
        return;
    }
    QSet<int> backups;
    if (!AskBackups(devices, backups)) {
        return;
    }
    // A backup that cannot be written would only drop the flash it was meant to protect.
    if (!backups.isEmpty() && !frame_.Operations().BackupFolderUsable()) {
        return;
    }
    // Encoded into the local 8-bit file-name form for the engine's std::string interface.
    const std::string path = QFile::encodeName(image->path).toStdString();
    frame_.Operations().Dispatch(DeviceAction::FirmwareUpdate, tr("Firmware"),
                                 [&path, &backups](TavrelBoard& board) {
                                     // Each board gets its own backup choice by devid; boards not
                                     // asked about get none.
                                     board.FirmwareUpdate(path, backups.contains(board.Devid()));
                                 });
}

} // namespace zlk
