/*
 * Lets the base delegate fill the style option, then adds an icon that a caller-supplied function
 * picks from the integer in one data role.
 */
#include "ui/RoleIconDelegate.h"

namespace zlk {

RoleIconDelegate::RoleIconDelegate(int role, std::function<QIcon(int)> icon, QObject* parent)
    : QStyledItemDelegate(parent), role_(role), icon_(std::move(icon)) {}

void RoleIconDelegate::initStyleOption(QStyleOptionViewItem* option,
                                       const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant value = index.data(role_);
    // Missing role data, or a null icon from the function, leaves the base option unchanged.
    if (!value.isValid()) {
        return;
    }
    const QIcon icon = icon_(value.toInt());
    if (!icon.isNull()) {
        option->icon = icon;
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->decorationSize = QSize(16, 16);
    }
}

} // namespace zlk
