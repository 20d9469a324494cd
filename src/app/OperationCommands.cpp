/*
 * Turns the window's operation and upload-file actions into engine requests and counts how each
 * one ends. The constructor wires each action to a handler. It also feeds transfer progress and
 * busy changes into the Status column's delegate, and sends every change that can alter enabling
 * to the shared CommandRules hub. A handler checks its input, then calls Dispatch, which queues
 * the request and opens or extends the batch kept for that action. Finished counts each report
 * against that batch, and Summarise writes the one log line and drops the batch once nothing is
 * pending.
 */
#include "app/OperationCommands.h"

#include "app/CMainFrame.h"
#include "app/CommandRules.h"
#include "app/ConsoleEngine.h"
#include "app/OperationRules.h"
#include "engine/BackupFolders.h"
#include "engine/DeviceRegistry.h"
#include "engine/Operations.h"
#include "engine/TavrelBoard.h"
#include "files/ConfigHeader.h"
#include "files/UploadFile.h"
#include "models/DeviceListModel.h"
#include "models/DeviceSortProxy.h"
#include "models/EngineEventQueue.h"
#include "models/LogPaneModel.h"
#include "settings/BackupFolderCheck.h"
#include "ui/CBoardsView.h"
#include "ui/CFilesView.h"
#include "ui/ConsoleActions.h"
#include "ui/TransferProgressDelegate.h"
#include "ui/UserPrompts.h"

#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>
#include <filesystem>

namespace zlk {
namespace {

// These two convert between Qt paths and the engine's std::string paths through the local
// file-name encoding, so names outside ASCII survive the round trip.
std::string Native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString FromNative(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// Every outcome not listed here is counted as failed by Finished.
bool Succeeded(ExchangeOutcome outcome) {
    // A device that ended the exchange itself, or restarted after taking the whole file, did
    // what it was asked.
    return outcome == ExchangeOutcome::Done || outcome == ExchangeOutcome::EndedByDevice ||
           outcome == ExchangeOutcome::Unconfirmed;
}

} // namespace

// rules_ is parented to this object, so it lives as long as the commands. The frame's panes must
// already exist because the constructor dereferences BoardsView and FilesView.
OperationCommands::OperationCommands(CMainFrame& frame, ConsoleEngine& engine,
                                     EngineEventQueue& events, UserPrompts& prompts)
    : QObject(&frame), frame_(frame), engine_(engine), prompts_(prompts),
      rules_(new OperationRules(frame.Actions(), frame.Devices(), frame.BoardsView()->Proxy(),
                                *frame.FilesView(), this)) {
    ConsoleActions& a = frame.Actions();
    connect(a.update, &QAction::triggered, this, &OperationCommands::Update);
    connect(a.reboot, &QAction::triggered, this, &OperationCommands::Reboot);
    connect(a.restore, &QAction::triggered, this, &OperationCommands::Restore);
    connect(a.backup, &QAction::triggered, this, &OperationCommands::Backup);
    connect(a.language, &QAction::triggered, this, &OperationCommands::Language);
    connect(a.addFile, &QAction::triggered, this, &OperationCommands::AddFile);
    connect(a.viewEditFile, &QAction::triggered, this, &OperationCommands::ViewEditFile);
    connect(a.removeFile, &QAction::triggered, this, &OperationCommands::RemoveFiles);
    CFilesView* files = frame.FilesView();
    // Check all and Uncheck all need no checks, so they go straight to the files view; with files
    // as the context object the connection ends if the view is destroyed first.
    connect(a.checkAllFiles, &QAction::triggered, files, [files] { files->SetAllChecked(true); });
    connect(a.uncheckAllFiles, &QAction::triggered, files,
            [files] { files->SetAllChecked(false); });

    // Report arrivals drive the batch counts; without this connection a batch with queued devices
    // would never be summed up.
    connect(&events, &EngineEventQueue::requestFinished, this, &OperationCommands::Finished);
    CBoardsView& list = *frame.BoardsView();
    // The delegate is built with DevidRole and its bars are set and cleared by device id, so a bar
    // belongs to a device rather than to a row position.
    progress_ = new TransferProgressDelegate(DeviceListModel::DevidRole, list);
    list.setItemDelegateForColumn(DeviceListModel::StatusColumn, progress_);
    connect(&events, &EngineEventQueue::transferProgress, progress_,
            [this](int devid, DeviceAction, const QString&, quint64 done, quint64 total) {
                progress_->SetProgress(devid, done, total);
            });
    connect(&events, &EngineEventQueue::busyChanged, progress_, [this](int devid, bool busy) {
        // A device that stops being busy has no running transfer, so its bar is removed. A model
        // reset removes them all, since the device ids it showed may be gone.
        if (!busy) {
            progress_->Clear(devid);
        }
    });
    connect(&frame.Devices(), &QAbstractItemModel::modelReset, progress_,
            &TransferProgressDelegate::ClearAll);
    CommandRules& hub = frame.Rules();
    // These signals only ask the hub to schedule an evaluation, so a burst of changes leads to one
    // Apply. Opening the files context menu instead forces an immediate evaluation, so its entries
    // are current when shown.
    const auto schedule = [&hub] { hub.Schedule(); };
    connect(&frame.Devices(), &DeviceListModel::countersChanged, rules_, schedule);
    connect(&events, &EngineEventQueue::busyChanged, rules_, schedule);
    connect(&frame.BoardsView()->Proxy(), &QAbstractItemModel::layoutChanged, rules_, schedule);
    connect(files, &CFilesView::filesChanged, rules_, schedule);
    connect(files, &CFilesView::contextMenuOpening, &hub, &CommandRules::EvaluateNow);
    connect(files->selectionModel(), &QItemSelectionModel::selectionChanged, rules_, schedule);
    // The hub keeps its own copy of the pointer, which stays valid while this object, its parent,
    // lives.
    hub.Add([rules = rules_] { rules->Apply(); });
}

// Walks the proxy's source rows in display order and turns each into its device id.
std::vector<int> OperationCommands::DisplayOrder() const {
    const DeviceListModel& devices = frame_.Devices();
    std::vector<int> order;
    for (int source : frame_.BoardsView()->Proxy().SourceRowsInDisplayOrder()) {
        order.push_back(devices.DevidAt(source));
    }
    return order;
}

void OperationCommands::Dispatch(DeviceAction action, const QString& name,
                                 const std::function<void(TavrelBoard&)>& request,
                                 const std::vector<int>* order) {
    // The default order is the display order at the moment of the click; DispatchRequest reports
    // the devices it queued and those it skipped.
    const DispatchResult result = DispatchRequest(
        engine_.Registry(), order ? *order : DisplayOrder(), Candidates::Checked, request);
    // Batches are keyed by action. A second click of the same command before the first batch ends
    // adds its devices to that batch and adds to its skipped count. For example, 3 checked devices
    // of which 1 is not Available give 2 pending ids and skipped 1.
    Batch& batch = batches_[static_cast<int>(action)];
    batch.name = name;
    batch.skipped += static_cast<int>(result.skipped.size());
    for (const DispatchedDevice& device : result.queued) {
        batch.pending.insert(device.devid);
    }
    rules_->Apply(); // a busy device disables the commands before the next click
    // Once this batch is erased, a later report for this action finds nothing and is ignored.
    if (batch.pending.isEmpty()) {
        Summarise(action); // no device took it: say so now
    }
}

// Returns quietly when no batch exists for the action.
void OperationCommands::Summarise(DeviceAction action) {
    auto found = batches_.find(static_cast<int>(action));
    if (found == batches_.end()) {
        return;
    }
    const Batch& batch = *found;
    // Any failure makes the line a warning; skipped devices alone leave it informational. For
    // example, 12 succeeded, 1 failed, 2 skipped is logged as a warning.
    const bool anyFailed = batch.failed > 0;
    frame_.LogPane().AddNow(QStringLiteral("%1: %2 succeeded, %3 failed, %4 skipped (unavailable)")
                                .arg(batch.name)
                                .arg(batch.succeeded)
                                .arg(batch.failed)
                                .arg(batch.skipped),
                            static_cast<int>(anyFailed ? LogPaneKind::Warning : LogPaneKind::Info));
    // Erasing drops the counters, so the next click of this command starts a fresh batch.
    batches_.erase(found);
}

void OperationCommands::Finished(const RequestReport& report) {
    auto found = batches_.find(static_cast<int>(report.action));
    // Reports for an action with no batch, or for a device not pending in it, are ignored. Because
    // remove returns false once the id is gone, a duplicate report cannot count twice.
    if (found == batches_.end() || !found->pending.remove(report.devid)) {
        return;
    }
    Batch& batch = *found;
    // Increments whichever counter the outcome selects. For example, two pending devices, one Done
    // and one with another outcome, end with 1 succeeded, 1 failed, and the summary.
    ++(Succeeded(report.outcome) ? batch.succeeded : batch.failed);
    if (batch.pending.isEmpty()) {
        Summarise(report.action);
    }
}

// Each checked file that is not a legible configuration file comes back in dropped and gets its
// own error before the empty check runs.
void OperationCommands::Update() {
    QStringList dropped;
    const QStringList files = frame_.FilesView()->CheckedConfigFiles(&dropped);
    for (const QString& path : dropped) {
        prompts_.Show(
            &frame_,
            QStringLiteral("The file %1 is not a valid legible configuration file.").arg(path),
            UserPrompts::Icon::Error);
    }
    if (files.isEmpty()) {
        prompts_.Show(&frame_,
                      QStringLiteral("Please, check at least one legible configuration file to "
                                     "proceed."),
                      UserPrompts::Icon::Warning);
        return;
    }
    std::vector<std::string> paths;
    for (const QString& file : files) {
        paths.push_back(Native(file));
    }
    Dispatch(DeviceAction::Upload, tr("Update"),
             [&paths](TavrelBoard& board) { board.UploadConfig(paths); });
}

void OperationCommands::Reboot() {
    Dispatch(DeviceAction::Reboot, tr("Reboot"), [](TavrelBoard& board) { board.RebootDevice(); });
}

QString OperationCommands::RestoreStartFolder() const {
    const std::string folder = engine_.Settings().Snapshot().backupFolder;
    const DeviceListModel& devices = frame_.Devices();
    // Checked rows are tried top down. DeviceBackupFolder may give no folder for a name, and a
    // filesystem error counts as no directory, because the error_code overload returns false
    // instead of throwing.
    for (int source : frame_.BoardsView()->Proxy().SourceRowsInDisplayOrder()) {
        if (!devices.CheckedAt(source)) {
            continue;
        }
        const std::string name =
            devices.index(source, DeviceListModel::NameColumn).data().toString().toStdString();
        const auto deviceFolder = DeviceBackupFolder(folder, name);
        std::error_code error;
        if (deviceFolder && std::filesystem::is_directory(*deviceFolder, error)) {
            return FromNative(deviceFolder->string());
        }
    }
    // When no checked device has an existing folder, the dialog starts in the backup folder
    // itself.
    return FromNative(folder);
}

void OperationCommands::Restore() {
    const QString file = prompts_.OpenFileName(
        &frame_, {tr("Restore"),
                  {tr("Binary Configuration Files (*.bin)"), tr("All Files (*)")},
                  QStringLiteral("bin"),
                  RestoreStartFolder()});
    // An empty name means the dialog was cancelled: nothing is queued and no batch starts.
    if (file.isEmpty()) {
        return;
    }
    // The chosen file is checked once here, so a file that fails the check is never queued for any
    // device.
    if (!IsValidBinaryConfigFile(Native(file))) {
        prompts_.Show(&frame_, QStringLiteral("Please, select a valid binary configuration file!"),
                      UserPrompts::Icon::Error);
        return;
    }
    const std::vector<std::string> files{Native(file)};
    Dispatch(DeviceAction::UploadRestore, tr("Restore"),
             [&files](TavrelBoard& board) { board.UploadRestore(files); });
}

bool OperationCommands::BackupFolderUsable() {
    if (CheckBackupFolder(engine_.Settings().Snapshot().backupFolder)) {
        return true;
    }
    prompts_.Show(&frame_,
                  QStringLiteral("Backup files folder is not properly configured.\r\n"
                                 "Use \"Parameters->Settings\" menu command to specify a "
                                 "valid backup files folder."),
                  UserPrompts::Icon::Error);
    return false;
}

// Without a usable folder no device is queued and no summary line is logged.
void OperationCommands::Backup() {
    if (!BackupFolderUsable()) {
        return;
    }
    Dispatch(DeviceAction::BackupDownload, tr("Backup"),
             [](TavrelBoard& board) { board.BackupDownload(); });
}

// Language gives no start folder and checks no content here; the chosen file is queued as it is.
void OperationCommands::Language() {
    const QString file =
        prompts_.OpenFileName(&frame_, {tr("Language Upload"),
                                        {tr("Language Pack Files (*.bin)"), tr("All Files (*)")},
                                        QStringLiteral("bin"),
                                        {}});
    if (file.isEmpty()) {
        return;
    }
    const std::vector<std::string> files{Native(file)};
    Dispatch(DeviceAction::UploadLanguage, tr("Language"),
             [&files](TavrelBoard& board) { board.LanguageUpload(files); });
}

void OperationCommands::AddFile() {
    const QString path =
        prompts_.OpenFileName(&frame_, {tr("Add file"), {tr("All Files (*)")}, {}, {}});
    if (path.isEmpty()) {
        return;
    }
    CFilesView& files = *frame_.FilesView();
    // A path already in the list is rejected before the file is opened.
    if (files.RowOfFile(path) >= 0) {
        prompts_.Show(&frame_,
                      QStringLiteral("The file \"%1\" already exists in the list").arg(path),
                      UserPrompts::Icon::Error);
        return;
    }
    UploadFileInfo info;
    // Classification fills info, which the list stores with the path; a file it cannot classify is
    // refused with an error naming the path.
    if (!ClassifyUploadFile(Native(path), kTryAnyUploadKind, &info)) {
        prompts_.Show(&frame_,
                      path + QStringLiteral("\r\n\r\nAn error occurred while opening file.\r\n"
                                            "Please, select a valid legible configuration or "
                                            "firmware update file."),
                      UserPrompts::Icon::Error);
        return;
    }
    files.AddFile(path, info);
}

void OperationCommands::ViewEditFile() {
    // An empty path means nothing editable is selected; Apply uses the same test to disable the
    // action.
    const QString path = frame_.FilesView()->EditablePath();
    if (!path.isEmpty()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path)); // the desktop's text editor
    }
}

void OperationCommands::RemoveFiles() {
    CFilesView& files = *frame_.FilesView();
    // With no selection the question is never asked; removal needs both a selection and a Yes.
    if (files.SelectedPaths().isEmpty() ||
        !prompts_.AskYesNo(&frame_,
                           QStringLiteral("Do you really want to remove selected file(s) from "
                                          "list?"),
                           UserPrompts::Icon::Question)) {
        return;
    }
    files.RemoveSelected();
}

} // namespace zlk
