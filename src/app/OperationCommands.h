#pragma once

#include "engine/DeviceTypes.h"
#include "engine/EngineEvents.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <vector>

namespace zlk {

class CMainFrame;
class OperationRules;
class ConsoleEngine;
class EngineEventQueue;
class TavrelBoard;
class TransferProgressDelegate;
class UserPrompts;

// The operation commands on the checked devices (Update, Reboot, Restore, Backup, Language)
// and the upload files commands (Add file, View/Edit, Remove, Check all, Uncheck all), wired
// to the window's actions, with their enabling rules (OperationRules, run by the window's
// CommandRules).
//
// Requests go to the checked Available devices in the order the device list shows them. Each
// command starts a batch; when the last device of a batch has finished, one log pane line sums
// it up ("Backup: 12 succeeded, 1 failed, 2 skipped (unavailable)").
//
// Made by the main window after its panes; GUI thread only.
class OperationCommands : public QObject {
    Q_OBJECT
public:
    OperationCommands(CMainFrame& frame, ConsoleEngine& engine, EngineEventQueue& events,
                      UserPrompts& prompts);

    [[nodiscard]] OperationRules& Rules() const { return *rules_; }
    // The bars of running transfers in the device list's Status column.
    [[nodiscard]] TransferProgressDelegate& Progress() const { return *progress_; }
    // Device identifiers in the order the device list shows them.
    [[nodiscard]] std::vector<int> DisplayOrder() const;

    void Update();
    void Reboot();
    void Restore();
    void Backup();
    void Language();
    void AddFile();
    void ViewEditFile();
    void RemoveFiles();

    // The folder the Restore dialog starts in: the backup folder of the first checked row (top
    // down, whatever its state) that exists, else the backup folder itself.
    [[nodiscard]] QString RestoreStartFolder() const;

    // Queues `request` for the checked Available devices in display order as one batch named
    // `name`, summed up in the log pane when its last device has finished. `order`, when
    // given, limits the devices to those it names, in its order.
    void Dispatch(DeviceAction action, const QString& name,
                  const std::function<void(TavrelBoard&)>& request,
                  const std::vector<int>* order = nullptr);
    // Whether the backup folder can take backups; when not, it says so (log lines and message).
    bool BackupFolderUsable();

private:
    struct Batch {
        QString name;
        QSet<int> pending;
        int succeeded = 0;
        int failed = 0;
        int skipped = 0;
    };
    void Finished(const RequestReport& report);
    // The batch's log pane line; the batch ends.
    void Summarise(DeviceAction action);

    CMainFrame& frame_;
    ConsoleEngine& engine_;
    UserPrompts& prompts_;
    OperationRules* rules_ = nullptr;
    TransferProgressDelegate* progress_ = nullptr;
    QHash<int, Batch> batches_; // by DeviceAction
};

} // namespace zlk
