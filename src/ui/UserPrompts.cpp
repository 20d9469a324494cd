/*
 * QtPrompts answers the UserPrompts calls with modal Qt dialogs. RunBox shows a QMessageBox titled
 * with the application name, and Prepare applies a FileDialog spec before the open or save dialog
 * runs. Each call blocks in exec until the user answers; a cancelled file dialog gives an empty
 * string.
 */
#include "ui/UserPrompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace zlk {
namespace {

QMessageBox::Icon BoxIcon(UserPrompts::Icon icon) {
    switch (icon) {
    case UserPrompts::Icon::Question:
        return QMessageBox::Question;
    case UserPrompts::Icon::Warning:
        return QMessageBox::Warning;
    case UserPrompts::Icon::Error:
        return QMessageBox::Critical;
    case UserPrompts::Icon::Information:
        // Information, and any value not listed, both end as an information box.
        break;
    }
    return QMessageBox::Information;
}

int RunBox(QWidget* parent, const QString& text, UserPrompts::Icon icon,
           QMessageBox::StandardButtons buttons, const QString& detail = {}) {
    QMessageBox box(BoxIcon(icon), QApplication::applicationName(), text, buttons, parent);
    if (!detail.isEmpty()) {
        box.setDetailedText(detail);
    }
    return box.exec();
}

void Prepare(QFileDialog& dialog, const UserPrompts::FileDialog& spec) {
    dialog.setWindowTitle(spec.title);
    dialog.setNameFilters(spec.filters);
    dialog.setDefaultSuffix(spec.defaultSuffix);
    // An empty directory leaves the dialog at its own starting folder.
    if (!spec.directory.isEmpty()) {
        dialog.setDirectory(spec.directory);
    }
}

} // namespace

UserPrompts::Answer QtPrompts::AskYesNoCancel(QWidget* parent, const QString& text) {
    switch (RunBox(parent, text, Icon::Question,
                   QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    // Any result other than Yes or No, such as closing the box, counts as Cancel.
    default:
        return Answer::Cancel;
    }
}

bool QtPrompts::AskYesNo(QWidget* parent, const QString& text, Icon icon) {
    // Anything but Yes, including closing the box, reads as false.
    return RunBox(parent, text, icon, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void QtPrompts::Show(QWidget* parent, const QString& text, Icon icon, const QString& detail) {
    RunBox(parent, text, icon, QMessageBox::Ok, detail);
}

QString QtPrompts::OpenFileName(QWidget* parent, const FileDialog& spec) {
    QFileDialog dialog(parent);
    Prepare(dialog, spec);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // ExistingFile accepts only a file that exists; selectedFiles is checked for emptiness before
    // its first entry is read.
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

QString QtPrompts::SaveFileName(QWidget* parent, const FileDialog& spec) {
    QFileDialog dialog(parent);
    Prepare(dialog, spec);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile allows a new name, and the dialog adds the default suffix when the typed name has
    // none.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

QString UserPrompts::ExistingFolder(QWidget* parent, const QString& title, const QString& start) {
    // Gives an empty string when the folder dialog is cancelled.
    return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
}

} // namespace zlk
