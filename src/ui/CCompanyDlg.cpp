/*
 * Builds six labelled line edits, indexed in CompanyField order, and returns their values as
 * CompanyDetails. The three file fields are read-only and filled by Browse, which runs
 * CheckCompanyFileName on the chosen path before taking it; the three text fields are typed, each
 * capped in length. accept runs CheckCompanyDetails on Details() and keeps the dialog open,
 * focusing the field of the first problem.
 */
#include "ui/CCompanyDlg.h"

#include "engine/UploadEntryRules.h"
#include "ui/UserPrompts.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zlk {
namespace {

std::string Native(const QLineEdit* edit) {
    // A file path goes out in the local file-system encoding from QFile::encodeName, while the
    // text fields go out as UTF-8 in Details.
    return QFile::encodeName(edit->text()).toStdString();
}

bool IsFile(CompanyField field) {
    return field == CompanyField::Logo || field == CompanyField::RunningLogo ||
           field == CompanyField::Icon;
}

} // namespace

CCompanyDlg::CCompanyDlg(UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
    setObjectName(QStringLiteral("CompanyDlg"));
    setWindowTitle(tr("Upload Company Details"));
    const char* labels[6] = {"New Logo (*.gif file, size 120x43 pixels)",
                             "New Running Logo (*.gif file, size 120x43 pixels)",
                             "New Icon (*.ico file, size 16x16 pixels)",
                             "Copyright Link Text",
                             "Logo Link Text",
                             "Company Website"};
    // Limits line up with labels by index; the three zeros belong to file fields and are never
    // applied, since setMaxLength runs only for text fields.
    const int limits[6] = {0,
                           0,
                           0,
                           static_cast<int>(kMaxCopyrightTextLength),
                           static_cast<int>(kMaxLogoLinkTextLength),
                           static_cast<int>(kMaxWebsiteLength)};
    auto* layout = new QVBoxLayout(this);
    for (int i = 0; i < 6; ++i) {
        // The cast relies on CompanyField's values running 0 to 5 in the order of labels and
        // fields_, the same order Field and Details index by.
        const auto field = static_cast<CompanyField>(i);
        layout->addWidget(new QLabel(tr(labels[i]), this));
        fields_[i] = new QLineEdit(this);
        if (!IsFile(field)) {
            fields_[i]->setMaxLength(limits[i]);
            layout->addWidget(fields_[i]);
            continue;
        }
        fields_[i]->setReadOnly(true);
        auto* browse = new QPushButton(QStringLiteral("..."), this);
        // With autoDefault off, a focused "..." button does not become the default, so Enter still
        // goes to Upload.
        browse->setAutoDefault(false);
        // The field is captured by value, so each button browses for its own row.
        connect(browse, &QPushButton::clicked, this, [this, field] { Browse(field); });
        auto* row = new QHBoxLayout;
        row->addWidget(fields_[i], 1);
        row->addWidget(browse);
        layout->addLayout(row);
    }
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("&Upload"), QDialogButtonBox::AcceptRole)->setObjectName("upload");
    buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &CCompanyDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CCompanyDlg::reject);
    layout->addWidget(buttons);
    setMinimumWidth(420);
}

QLineEdit* CCompanyDlg::Field(CompanyField field) const {
    return fields_[static_cast<int>(field)];
}

CompanyDetails CCompanyDlg::Details() const {
    return {Native(fields_[0]),
            Native(fields_[1]),
            Native(fields_[2]),
            fields_[3]->text().toStdString(),
            fields_[4]->text().toStdString(),
            fields_[5]->text().toStdString()};
}

void CCompanyDlg::Browse(CompanyField field) {
    const bool icon = field == CompanyField::Icon;
    const QString path =
        prompts_.OpenFileName(this, {windowTitle(),
                                     {icon ? tr("Icon Files (*.ico)") : tr("Logo Files (*.gif)")},
                                     icon ? QStringLiteral("ico") : QStringLiteral("gif"),
                                     {}});
    // An empty path, as from a cancelled file dialog, leaves the field as it was.
    if (path.isEmpty()) {
        return;
    }
    // The check sees the same encoded bytes that Details will return, not the displayed text.
    if (const auto refusal = CheckCompanyFileName(field, QFile::encodeName(path).toStdString())) {
        prompts_.Show(this, QString::fromStdString(*refusal), UserPrompts::Icon::Error);
        Field(field)->setFocus(); // the earlier path stays
        return;
    }
    Field(field)->setText(path);
}

void CCompanyDlg::accept() {
    if (const auto problem = CheckCompanyDetails(Details())) {
        prompts_.Show(this, QString::fromStdString(problem->message), UserPrompts::Icon::Error);
        Field(problem->field)->setFocus();
        return;
    }
    QDialog::accept();
}

} // namespace zlk
