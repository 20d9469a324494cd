/*
 * Maps action object names to icon kinds, and icon kinds to pictures from the application style.
 * It also draws small pictures for device states and log kinds. CommandIconFor looks the name up
 * in a static table, so an unknown name ends as None and then as a null icon. DeviceStateIcon
 * draws its three coloured discs once and keeps them.
 */
#include "ui/CommandIcons.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

namespace zlk {
namespace {

// Asks the application style, so it can only be called once the application object exists.
QIcon Standard(QStyle::StandardPixmap pixmap) {
    return QApplication::style()->standardIcon(pixmap);
}

// Paints a transparent 16x16 pixmap with an antialiased 11-pixel disc inset by 2.5 px. The 1 px
// outline uses darker(150), the fill's brightness divided by 1.5.
QIcon Disc(const QColor& fill) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(fill.darker(150), 1));
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    return {pixmap};
}

} // namespace

CommandIconKind CommandIconFor(const QString& actionName) {
    // Keys must match the object names set in ConsoleActions; a device command and a file command
    // of the same kind share an entry, e.g. addDevice and addFile both give Add.
    static const QHash<QString, CommandIconKind> kinds{
        {"fileNew", CommandIconKind::New},
        {"fileOpen", CommandIconKind::Open},
        {"fileSave", CommandIconKind::Save},
        {"update", CommandIconKind::Update},
        {"firmware", CommandIconKind::Firmware},
        {"reboot", CommandIconKind::Reboot},
        {"restore", CommandIconKind::Restore},
        {"backup", CommandIconKind::Backup},
        {"language", CommandIconKind::Language},
        {"company", CommandIconKind::Company},
        {"scenario", CommandIconKind::Scenario},
        {"settings", CommandIconKind::Settings},
        {"addDevice", CommandIconKind::Add},
        {"addFile", CommandIconKind::Add},
        {"editDevice", CommandIconKind::Edit},
        {"viewEditFile", CommandIconKind::Edit},
        {"removeDevice", CommandIconKind::Remove},
        {"removeFile", CommandIconKind::Remove},
        {"manageDevice", CommandIconKind::Manage},
        {"checkAllDevices", CommandIconKind::CheckAll},
        {"checkAllFiles", CommandIconKind::CheckAll},
        {"uncheckAllDevices", CommandIconKind::UncheckAll},
        {"uncheckAllFiles", CommandIconKind::UncheckAll},
        {"about", CommandIconKind::About},
    };
    // A name missing from the table, such as fileSaveAs or recentFile1, gives None.
    return kinds.value(actionName, CommandIconKind::None);
}

QIcon CommandIcon(CommandIconKind kind) {
    switch (kind) {
    case CommandIconKind::New:
        return Standard(QStyle::SP_FileIcon);
    case CommandIconKind::Open:
        return Standard(QStyle::SP_DialogOpenButton);
    case CommandIconKind::Save:
        return Standard(QStyle::SP_DialogSaveButton);
    case CommandIconKind::Update:
        return Standard(QStyle::SP_ArrowUp);
    case CommandIconKind::Firmware:
        return Standard(QStyle::SP_DriveHDIcon);
    case CommandIconKind::Reboot:
        return Standard(QStyle::SP_BrowserReload);
    case CommandIconKind::Restore:
        return Standard(QStyle::SP_DialogResetButton);
    case CommandIconKind::Backup:
        return Standard(QStyle::SP_ArrowDown);
    case CommandIconKind::Language:
        return Standard(QStyle::SP_FileDialogDetailedView);
    case CommandIconKind::Company:
        return Standard(QStyle::SP_DirHomeIcon);
    case CommandIconKind::Scenario:
        return Standard(QStyle::SP_MediaPlay);
    case CommandIconKind::Settings:
        return Standard(QStyle::SP_FileDialogContentsView);
    case CommandIconKind::Add:
        return Standard(QStyle::SP_FileDialogNewFolder);
    case CommandIconKind::Edit:
        return Standard(QStyle::SP_FileDialogInfoView);
    case CommandIconKind::Remove:
        return Standard(QStyle::SP_TrashIcon);
    case CommandIconKind::Manage:
        return Standard(QStyle::SP_ComputerIcon);
    case CommandIconKind::CheckAll:
        return Standard(QStyle::SP_DialogApplyButton);
    case CommandIconKind::UncheckAll:
        return Standard(QStyle::SP_DialogCancelButton);
    case CommandIconKind::About:
        return Standard(QStyle::SP_MessageBoxQuestion);
    // None, like any value outside these cases, falls through to the null icon below.
    case CommandIconKind::None:
        break;
    }
    return {};
}

QIcon DeviceStateIcon(int state) {
    // The pixmaps are drawn once, on the first call, which must come after the GUI application
    // exists because QPixmap needs it.
    static const QIcon icons[] = {Disc(QColor(0xd0, 0x30, 0x30)), Disc(QColor(0x2e, 0xa0, 0x43)),
                                  Disc(QColor(0x9a, 0x9a, 0x9a))};
    // The range check turns e.g. -1 or 3 into a null icon instead of reading past the array.
    return state >= 0 && state < 3 ? icons[state] : QIcon();
}

QIcon LogKindIcon(int kind) {
    switch (kind) {
    case 0:
        return Standard(QStyle::SP_MessageBoxInformation);
    case 1:
        return Standard(QStyle::SP_MessageBoxWarning);
    case 2:
        return Standard(QStyle::SP_MessageBoxCritical);
    default:
        return {};
    }
}

} // namespace zlk
