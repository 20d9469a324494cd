#pragma once

#include <QIcon>
#include <QString>

namespace zlk {

enum class CommandIconKind {
    None,
    New,
    Open,
    Save,
    Update,
    Firmware,
    Reboot,
    Restore,
    Backup,
    Language,
    Company,
    Scenario,
    Settings,
    Add,
    Edit,
    Remove,
    Manage,
    CheckAll,
    UncheckAll,
    About,
};

// The ribbon picture of a command, by the action's object name (ConsoleActions).
CommandIconKind CommandIconFor(const QString& actionName);
// Taken from the style's standard pictures, so the ribbon matches the desktop theme.
QIcon CommandIcon(CommandIconKind kind);

// The device list's row picture for a DeviceState index (0 Unavailable, 1 Available,
// 2 Unknown): a red, green or grey disc. Any other index gives a null icon.
QIcon DeviceStateIcon(int state);
// The log pane's picture for a kind (0 Info, 1 Warning, 2 Error); others: a null icon.
QIcon LogKindIcon(int kind);

} // namespace zlk
