/*
 * Collects a scenario archive path and an attendant extension, and leaves the content checks to
 * the engine's entry rules. Browse fills the archive field from a file dialog but refuses names
 * that IsScenarioArchiveName rejects. accept runs CheckScenarioEntry on both fields and keeps the
 * dialog open, with the focus on the field the problem names, until no problem is found.
 */
#include "ui/CScenarioDlg.h"

#include "ui/UserPrompts.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace zlk {

CScenarioDlg::CScenarioDlg(UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts), archive_(new QLineEdit(this)),
      extension_(new QLineEdit(this)) {
    setObjectName(QStringLiteral("ScenarioDlg"));
    setWindowTitle(tr("Custom Scenario, Voice Messages"));
    // The field only caps what can be typed; accept still runs the content checks.
    extension_->setMaxLength(static_cast<int>(kMaxAttendantLength));
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    // Not auto-default, so the Enter key stays with OK even while this button has focus.
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, &CScenarioDlg::Browse);
    auto* archiveRow = new QHBoxLayout;
    archiveRow->addWidget(archive_, 1);
    archiveRow->addWidget(browse);
    auto* layout = new QFormLayout(this);
    layout->addRow(tr("Scenario archive"), archiveRow);
    layout->addRow(tr("Attendant extension"), extension_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CScenarioDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CScenarioDlg::reject);
    layout->addRow(buttons);
    setMinimumWidth(420);
}

std::string CScenarioDlg::Archive() const {
    // encodeName turns the text into the platform's file-name bytes, the same form that Browse
    // checks.
    return QFile::encodeName(archive_->text()).toStdString();
}

std::string CScenarioDlg::Extension() const {
    return extension_->text().toStdString();
}

QLineEdit* CScenarioDlg::Field(ScenarioField field) const {
    return field == ScenarioField::Archive ? archive_ : extension_;
}

void CScenarioDlg::Browse() {
    const QString path = prompts_.OpenFileName(
        this,
        {windowTitle(), {tr("Custom Scenario Voice Messages (*.gz)")}, QStringLiteral("gz"), {}});
    // An empty path means the file dialog was cancelled, so the field keeps its text.
    if (path.isEmpty()) {
        return;
    }
    if (!IsScenarioArchiveName(QFile::encodeName(path).toStdString())) {
        prompts_.Show(this, QString::fromLatin1(kScenarioArchiveRefusal), UserPrompts::Icon::Error);
        archive_->setFocus(); // the earlier text stays
        return;
    }
    archive_->setText(path);
}

void CScenarioDlg::accept() {
    // Only the first problem is reported; QDialog::accept is reached only when no problem is
    // found.
    if (const auto problem = CheckScenarioEntry(Archive(), Extension())) {
        prompts_.Show(this, QString::fromStdString(problem->message), UserPrompts::Icon::Error);
        Field(problem->field)->setFocus();
        return;
    }
    QDialog::accept();
}

} // namespace zlk
