#pragma once

#include <QObject>

namespace zlk {

class CFilesView;
class ConsoleActions;
class DeviceListModel;
class DeviceSortProxy;

// When the operation commands are enabled, from the device list's counters. Apply is added to
// the window's CommandRules, which runs it at most ten times a second.
//
//  - Reboot, Restore, Backup, Language, Company, Scenario: no device busy, checked or not,
//    and at least one checked Available device.
//  - Update: a checked, valid legible configuration file, and then the first device row in
//    display order that decides: a busy device disables, a checked Available one enables. With
//    no busy device that is the checked Available counter; only a busy device makes it walk
//    the rows.
//  - Settings: no device busy.
//
// GUI thread only; everything passed in must outlive it.
class OperationRules : public QObject {
    Q_OBJECT
public:
    OperationRules(ConsoleActions& actions, const DeviceListModel& devices,
                   const DeviceSortProxy& order, CFilesView& files, QObject* parent = nullptr);

    void Apply();
    // Update's device rule alone: the first deciding row in display order.
    [[nodiscard]] bool UpdateDevicesAllow() const;

private:
    ConsoleActions& actions_;
    const DeviceListModel& devices_;
    const DeviceSortProxy& order_;
    CFilesView& files_;
};

} // namespace zlk
