#pragma once

#include <QString>
#include <initializer_list>

class QAction;
class QMenu;

namespace zlk {

// One item of a pane's context menu: the menu's own caption ("&Add...", with its key after a
// tab) for a command that the ribbon shows under a shorter one.
struct CommandMenuItem {
    QAction* command;
    QString caption;
};

// Adds the items to `menu`: each takes its command's enabled state at this moment (the caller
// refreshes the enabling rules first) and triggers the command. The items belong to the menu.
void AddCommandItems(QMenu& menu, std::initializer_list<CommandMenuItem> items);

} // namespace zlk
