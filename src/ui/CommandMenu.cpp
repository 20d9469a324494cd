/*
 * Builds context-menu entries as new actions with their own captions; each copies the command's
 * enabled state once and forwards a trigger to the command.
 */
#include "ui/CommandMenu.h"

#include <QAction>
#include <QMenu>

namespace zlk {

void AddCommandItems(QMenu& menu, std::initializer_list<CommandMenuItem> items) {
    for (const CommandMenuItem& item : items) {
        QAction* entry = menu.addAction(item.caption);
        entry->setEnabled(item.command->isEnabled());
        QObject::connect(entry, &QAction::triggered, item.command, &QAction::trigger);
    }
}

} // namespace zlk
