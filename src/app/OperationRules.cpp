/*
 * Sets the enabled state of the operation and upload-file actions from the device list's counters,
 * its display order and the upload files view. Apply recomputes all of them each time it runs.
 */
#include "app/OperationRules.h"

#include "models/DeviceListModel.h"
#include "models/DeviceSortProxy.h"
#include "ui/CFilesView.h"
#include "ui/ConsoleActions.h"

#include <QAction>

namespace zlk {

OperationRules::OperationRules(ConsoleActions& actions, const DeviceListModel& devices,
                               const DeviceSortProxy& order, CFilesView& files, QObject* parent)
    : QObject(parent), actions_(actions), devices_(devices), order_(order), files_(files) {}

bool OperationRules::UpdateDevicesAllow() const {
    const DeviceCounters& c = devices_.Counters();
    // For example, busy 0 and checkedAvailable 2 give true without reading any row.
    if (c.busy == 0) {
        return c.checkedAvailable > 0; // no row can disable: any checked Available row enables
    }
    // The walk follows display order, so sorting can change the answer: a busy row above the first
    // checked Available one disables Update.
    for (int source : order_.SourceRowsInDisplayOrder()) {
        if (devices_.data(devices_.index(source, 0), DeviceListModel::BusyRole).toBool()) {
            return false;
        }
        if (devices_.CheckedAt(source) && devices_.StateAt(source) == DeviceState::Available) {
            return true;
        }
    }
    return false;
}

void OperationRules::Apply() {
    const DeviceCounters& c = devices_.Counters();
    const bool idle = c.busy == 0;
    const bool common = idle && c.checkedAvailable > 0;
    for (QAction* action : {actions_.reboot, actions_.restore, actions_.backup, actions_.language,
                            actions_.company, actions_.scenario}) {
        action->setEnabled(common);
    }
    actions_.settings->setEnabled(idle);
    // The counter and file tests short-circuit before the row walk.
    actions_.update->setEnabled((c.checkedAvailable > 0 && files_.HasCheckedConfigFile()) &&
                                UpdateDevicesAllow());

    const bool haveFiles = files_.RowCount() > 0;
    // Adding a file stays enabled even while devices are busy.
    actions_.addFile->setEnabled(true);
    actions_.checkAllFiles->setEnabled(haveFiles);
    actions_.uncheckAllFiles->setEnabled(haveFiles);
    actions_.removeFile->setEnabled(files_.selectionModel()->hasSelection());
    actions_.viewEditFile->setEnabled(!files_.EditablePath().isEmpty());
}

} // namespace zlk
