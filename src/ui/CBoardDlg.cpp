/*
 * Builds the device form, loads a DeviceFields record into it and reads it back, and refuses OK
 * until CheckDeviceEntry finds no problem. SetFields stores the record in original_ before filling
 * the controls, and Fields starts from that copy, so members without a control, such as sel, pass
 * through unchanged and each untouched text keeps its stored bytes through Keep. The constructor
 * calls SetFields(Defaults()), so a dialog never given fields returns the defaults. accept checks
 * Fields() against the names from SetOtherNames and, on a problem, focuses the control FieldWidget
 * maps it to.
 */
#include "ui/CBoardDlg.h"

#include "ui/UserPrompts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace zlk {
namespace {

QLineEdit* MakeEdit(QWidget* parent, const char* objectName) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(objectName));
    return edit;
}

QComboBox* MakeGroupBox(QWidget* parent, const QStringList& groups) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("Group"));
    box->setEditable(true); // a new group is typed in
    // NoInsert keeps a typed group out of the drop-down list, while the typed text is still read
    // back through currentText in Fields.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(groups);
    return box;
}

QCheckBox* MakeCheckBox(QWidget* parent, const QString& text, const char* objectName) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QLatin1String(objectName));
    return box;
}

// The original bytes when the text still shows them, else the text as UTF-8.
std::string Keep(const QString& text, const std::string& original) {
    // Example: stored bytes that are not valid UTF-8 decode with replacement characters, so the
    // text equals fromStdString(original) only while it shows that decoding, and then the bytes
    // come back exactly as given; after an edit the text is re-encoded as UTF-8, and reverting the
    // edit brings the original bytes back.
    return text == QString::fromStdString(original) ? original : text.toStdString();
}

} // namespace

CBoardDlg::CBoardDlg(const QString& caption, const QStringList& groups, UserPrompts& prompts,
                     QWidget* parent)
    : QDialog(parent), prompts_(prompts), name_(MakeEdit(this, "Name")),
      group_(MakeGroupBox(this, groups)), description_(MakeEdit(this, "Description")),
      address_(MakeEdit(this, "Address")), port_(MakeEdit(this, "Port")),
      secure_(MakeCheckBox(this, tr("&Use secure connection"), "Secure")),
      securePort_(MakeEdit(this, "SecurePort")), user_(MakeEdit(this, "User")),
      password_(MakeEdit(this, "Password")),
      sendMail_(MakeCheckBox(this, tr("Send e-mail"), "SendMail")) {
    setObjectName(QStringLiteral("BoardDlg"));
    setWindowTitle(caption);
    // The user name cannot be edited here, but Fields still reads it, so it returns as loaded or
    // as the default.
    user_->setReadOnly(true);
    password_->setEchoMode(QLineEdit::Password);

    auto* form = new QFormLayout;
    form->addRow(tr("&Name:"), name_);
    form->addRow(tr("&Group:"), group_);
    form->addRow(tr("&Description:"), description_);
    form->addRow(tr("&Host address:"), address_);
    form->addRow(tr("&Port:"), port_);
    form->addRow(QString(), secure_);
    form->addRow(tr("&Secure port:"), securePort_);
    form->addRow(tr("Us&ername:"), user_);
    form->addRow(tr("Pass&word:"), password_);
    form->addRow(QString(), sendMail_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CBoardDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CBoardDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    // The secure port is editable at opening whatever the box shows; a click decides after.
    connect(secure_, &QCheckBox::clicked, securePort_, &QWidget::setEnabled);
    // Loading the defaults here also sets original_, which Fields copies from and which Keep
    // compares against.
    SetFields(Defaults());
}

DeviceFields CBoardDlg::Defaults() {
    DeviceFields fields;
    // A new device starts with port 80, a secure connection on port 443 and the user admin;
    // members not set here keep DeviceFields' own initial values.
    fields.port = "80";
    fields.secure = true;
    fields.sport = "443";
    fields.username = "admin";
    fields.sel = false; // a device added by hand starts unchecked
    return fields;
}

void CBoardDlg::SetFields(const DeviceFields& fields) {
    original_ = fields;
    name_->setText(QString::fromStdString(fields.name));
    group_->setCurrentText(QString::fromStdString(fields.group));
    description_->setText(QString::fromStdString(fields.descr));
    address_->setText(QString::fromStdString(fields.address));
    port_->setText(QString::fromStdString(fields.port));
    secure_->setChecked(fields.secure);
    securePort_->setText(QString::fromStdString(fields.sport));
    securePort_->setEnabled(true);
    user_->setText(QString::fromStdString(fields.username));
    password_->setText(QString::fromStdString(fields.password));
    sendMail_->setChecked(fields.sendmail);
}

DeviceFields CBoardDlg::Fields() const {
    DeviceFields fields = original_;
    fields.name = Keep(name_->text(), original_.name);
    fields.group = Keep(group_->currentText(), original_.group);
    fields.descr = Keep(description_->text(), original_.descr);
    fields.address = Keep(address_->text(), original_.address);
    fields.port = Keep(port_->text(), original_.port);
    fields.secure = secure_->isChecked();
    fields.sport = Keep(securePort_->text(), original_.sport);
    fields.username = Keep(user_->text(), original_.username);
    fields.password = Keep(password_->text(), original_.password);
    fields.sendmail = sendMail_->isChecked();
    return fields;
}

// Maps a problem's field to its control; Group gives the combo box, which accept only focuses, and
// a value outside the listed cases falls back to the name edit.
QWidget* CBoardDlg::FieldWidget(DeviceEntryField field) const {
    switch (field) {
    case DeviceEntryField::Name:
        return name_;
    case DeviceEntryField::Group:
        return group_;
    case DeviceEntryField::Description:
        return description_;
    case DeviceEntryField::Address:
        return address_;
    case DeviceEntryField::Port:
        return port_;
    case DeviceEntryField::SecurePort:
        return securePort_;
    case DeviceEntryField::User:
        return user_;
    case DeviceEntryField::Password:
        return password_;
    }
    return name_;
}

void CBoardDlg::accept() {
    if (auto problem = CheckDeviceEntry(Fields(), otherNames_)) {
        prompts_.Show(this, QString::fromStdString(problem->message), UserPrompts::Icon::Error);
        // The dialog stays open: the message is shown first, then the field gets the focus and,
        // when it is a line edit, all its text is selected so typing replaces it.
        QWidget* widget = FieldWidget(problem->field);
        widget->setFocus();
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            edit->selectAll();
        }
        return;
    }
    QDialog::accept();
}

} // namespace zlk
