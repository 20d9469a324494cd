#pragma once

#include "engine/DeviceEntryRules.h"
#include "engine/DeviceTypes.h"

#include <QDialog>
#include <QStringList>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

namespace zlk {

class UserPrompts;

// The device dialog ("Add" or "Edit"): name, group (the groups in use offered, free text
// allowed), description, host address, ports, secure connection, user name (read-only),
// password and Send Mail. OK checks the fields with CheckDeviceEntry; the first problem is
// shown through `prompts` as an error and its field gets the focus, and the dialog stays open.
//
// A text the user left as it was keeps the bytes it was given, even when they are not valid
// UTF-8, so editing one field never rewrites another. GUI thread only.
class CBoardDlg : public QDialog {
    Q_OBJECT
public:
    CBoardDlg(const QString& caption, const QStringList& groups, UserPrompts& prompts,
              QWidget* parent = nullptr);

    // Fills the fields (editing); the defaults are those of a new device.
    void SetFields(const DeviceFields& fields);
    // The fields as the controls hold them now (`sel` as given to SetFields).
    [[nodiscard]] DeviceFields Fields() const;
    // The names of every other device, for the uniqueness check.
    void SetOtherNames(std::vector<std::string> names) { otherNames_ = std::move(names); }

    [[nodiscard]] QWidget* FieldWidget(DeviceEntryField field) const;

    // OK: closes only when the fields pass.
    void accept() override;

private:
    static DeviceFields Defaults();

    UserPrompts& prompts_;
    DeviceFields original_;
    std::vector<std::string> otherNames_;
    QLineEdit* name_ = nullptr;
    QComboBox* group_ = nullptr;
    QLineEdit* description_ = nullptr;
    QLineEdit* address_ = nullptr;
    QLineEdit* port_ = nullptr;
    QCheckBox* secure_ = nullptr;
    QLineEdit* securePort_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QCheckBox* sendMail_ = nullptr;
};

} // namespace zlk
