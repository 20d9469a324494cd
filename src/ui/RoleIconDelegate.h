#pragma once

#include <QIcon>
#include <QStyledItemDelegate>
#include <functional>

namespace zlk {

// Draws a picture in front of one column's text, chosen from an integer role of the index:
// the models are QtCore only and hand out the state or kind, the view picks the icon.
class RoleIconDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    RoleIconDelegate(int role, std::function<QIcon(int)> icon, QObject* parent);

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    int role_;
    std::function<QIcon(int)> icon_;
};

} // namespace zlk
