/*
 * Builds the Settings dialog from two group boxes and fills them from a settings snapshot taken at
 * construction. OK runs ReadAll, which checks the integer fields, the folder and the mail fields
 * in turn. The first failure goes through Refuse, which shows a prompt and focuses the field. Only
 * when every check passes does one SharedSettings::Update write the values and compute the
 * kWrite/kRefresh result. A test mail applies the mail fields, takes a future from the testMail_
 * callback and polls it every 20 ms behind a progress dialog. pending_.valid() is the in-flight
 * flag that OK, Cancel, the destructor and a second test mail all check.
 */
#include "ui/COptionsDlg.h"

#include "log/LogManager.h"
#include "settings/FolderAccess.h"
#include "ui/UserPrompts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

namespace zlk {
namespace {

// How often the awaited test mail is looked at; short, so the outcome shows without delay.
constexpr int kTestMailPollMs = 20;

QLineEdit* NumberEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setMaximumWidth(80);
    return edit;
}

QLineEdit* TextEdit(QWidget* parent, const char* name, const QString& hint = {}) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setPlaceholderText(hint); // grey example text while empty
    return edit;
}

// Puts a field and a trailing label such as "sec." on a margin-free row; the stretch keeps both at
// the left.
QWidget* WithSuffix(QWidget* parent, QWidget* field, const QString& suffix) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field);
    layout->addWidget(new QLabel(suffix, row));
    layout->addStretch();
    return row;
}

// The recipients as typed: parts separated by ",", ";" or blanks; empty parts skipped.
std::vector<std::string> SplitTypedRecipients(const QString& text) {
    std::vector<std::string> recipients;
    // For example, "a@x, b@y;;c@z" yields three recipients: the empty parts between neighbouring
    // separators are dropped.
    for (const QString& part :
         text.split(QRegularExpression(QStringLiteral("[,; \\t]")), Qt::SkipEmptyParts)) {
        recipients.push_back(part.toStdString());
    }
    return recipients;
}

// Only a leading '/' counts as absolute, so "backup" or "~/backup" is treated as relative and
// refused.
bool IsAbsolute(const QString& folder) {
    return folder.startsWith(QLatin1Char('/'));
}

std::string Text(const QLineEdit* field) {
    return field->text().toStdString();
}

} // namespace

// Filled by ReadAll and ReadMail; `folder` stays empty unless CheckFolder ran and succeeded.
struct COptionsDlg::Entered {
    int requestTimeout = 0;
    int pingTimeout = 0;
    int smtpPort = 0;
    int polls = 0;
    std::string folder; // as it will be stored
};

COptionsDlg::COptionsDlg(SharedSettings& settings, UserPrompts& prompts, TestMail testMail,
                         QWidget* parent)
    : QDialog(parent), settings_(settings), prompts_(prompts), testMail_(std::move(testMail)),
      poll_(new QTimer(this)), opened_(settings_.Snapshot()) {
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(tr("Settings"));
    setMinimumWidth(480); // room for a few recipient addresses
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &COptionsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &COptionsDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(BuildConnection());
    layout->addWidget(BuildMail());
    layout->addWidget(buttons);
    // Created stopped; only SendTestMail starts it, and EndTestMail stops it.
    poll_->setInterval(kTestMailPollMs);
    connect(poll_, &QTimer::timeout, this, &COptionsDlg::CheckTestMail);
    Fill(opened_);
}

COptionsDlg::~COptionsDlg() {
    // A dialog destroyed mid-test stops the timer and removes the progress dialog the same way
    // Cancel does.
    if (pending_.valid()) {
        CancelTestMail();
    }
}

QWidget* COptionsDlg::BuildConnection() {
    auto* group = new QGroupBox(tr("Connection Settings"), this);
    auto* form = new QFormLayout(group);
    requestTimeout_ = NumberEdit(group, "RequestTimeout");
    form->addRow(tr("HTTP Request timeout:"), WithSuffix(group, requestTimeout_, tr("sec.")));
    ignoreAuthority_ = new QCheckBox(tr("Ignore unknown certificate authority"), group);
    ignoreDate_ = new QCheckBox(tr("Ignore invalid certificate date"), group);
    ignoreName_ = new QCheckBox(tr("Ignore invalid certificate name"), group);
    ignoreAuthority_->setObjectName(QStringLiteral("IgnoreInvalidCN"));
    ignoreDate_->setObjectName(QStringLiteral("IgnoreInvalidDate"));
    ignoreName_->setObjectName(QStringLiteral("IgnoreInvalidName"));
    form->addRow(ignoreAuthority_);
    form->addRow(ignoreDate_);
    form->addRow(ignoreName_);
    checkPeriod_ = NumberEdit(group, "PingTimeout");
    form->addRow(tr("Device status check period:"), WithSuffix(group, checkPeriod_, tr("sec.")));
    folder_ = TextEdit(group, "BackupFolder");
    browse_ = new QPushButton(QStringLiteral("..."), group);
    browse_->setObjectName(QStringLiteral("BrowseFolder"));
    browse_->setMaximumWidth(32);
    connect(browse_, &QPushButton::clicked, this, &COptionsDlg::BrowseFolder);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(folder_);
    folderRow->addWidget(browse_);
    form->addRow(tr("Backup files folder"), folderRow);
    return group;
}

QWidget* COptionsDlg::BuildMail() {
    auto* group = new QGroupBox(tr("Mail Settings"), this);
    auto* form = new QFormLayout(group);
    host_ = TextEdit(group, "SmtpHost", QStringLiteral("smtp.example.com"));
    form->addRow(tr("Host"), host_);
    port_ = NumberEdit(group, "SmtpPort");
    form->addRow(tr("Port"), port_);
    security_ = new QComboBox(group);
    security_->setObjectName(QStringLiteral("SecurityType"));
    security_->addItems({tr("None"), tr("TLS"), tr("SSL")});
    form->addRow(tr("Select encrypted connection type"), security_);
    checkAuth_ = new QCheckBox(tr("Check Authentication"), group);
    checkAuth_->setObjectName(QStringLiteral("CheckAuth"));
    // The enabled state set here also tells ReadMail to skip checking the user and password
    // fields.
    connect(checkAuth_, &QCheckBox::toggled, this, [this](bool on) {
        user_->setEnabled(on);
        password_->setEnabled(on);
    });
    form->addRow(checkAuth_);
    user_ = TextEdit(group, "SmtpUser");
    form->addRow(tr("Username"), user_);
    password_ = TextEdit(group, "SmtpPass");
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(tr("Password"), password_);
    sender_ = TextEdit(group, "Sender", QStringLiteral("console@example.com"));
    form->addRow(tr("Sender Address"), sender_);
    recipients_ = TextEdit(group, "Recipients", QStringLiteral("console@example.com;..."));
    form->addRow(tr("Recipient Address"), recipients_);
    polls_ = NumberEdit(group, "UnsuccessfullPolls");
    auto* pollsRow = new QHBoxLayout;
    pollsRow->addWidget(new QLabel(tr("Send mail if device is offline after"), group));
    pollsRow->addWidget(polls_);
    pollsRow->addWidget(new QLabel(tr("check"), group));
    pollsRow->addStretch();
    form->addRow(pollsRow);
    testMailButton_ = new QPushButton(tr("Send test mail"), group);
    testMailButton_->setObjectName(QStringLiteral("SendTestMail"));
    connect(testMailButton_, &QPushButton::clicked, this, &COptionsDlg::SendTestMail);
    form->addRow(testMailButton_);
    return group;
}

void COptionsDlg::Fill(const AppSettings& s) {
    requestTimeout_->setText(QString::number(s.requestTimeout));
    ignoreAuthority_->setChecked(s.ignoreUnknownAuthority);
    ignoreDate_->setChecked(s.ignoreInvalidDate);
    ignoreName_->setChecked(s.ignoreInvalidName);
    checkPeriod_->setText(QString::number(s.pingTimeout));
    folder_->setText(QString::fromStdString(s.backupFolder));
    host_->setText(QString::fromStdString(s.smtpHost));
    port_->setText(QString::number(s.smtpPort));
    security_->setCurrentIndex(CorrectSecurityType(s.securityType));
    checkAuth_->setChecked(s.checkAuth);
    user_->setText(QString::fromStdString(s.smtpUser));
    password_->setText(QString::fromStdString(s.smtpPass));
    user_->setEnabled(s.checkAuth);
    password_->setEnabled(s.checkAuth);
    sender_->setText(QString::fromStdString(s.sender));
    // Kept as text so ApplyMail can tell whether the recipients were edited, and so Cancel can
    // restore them.
    initialRecipients_ = QString::fromStdString(JoinRecipients(s.recipients));
    recipients_->setText(initialRecipients_);
    polls_->setText(QString::number(s.unsuccessfulPolls));
    // A long folder or recipient list shows its beginning, not its end.
    for (QLineEdit* field : findChildren<QLineEdit*>()) {
        field->setCursorPosition(0);
    }
}

// The field is focused with its text selected, so the user can retype at once.
void COptionsDlg::Refuse(const QString& text, bool error, QLineEdit* field) {
    prompts_.Show(this, text, error ? UserPrompts::Icon::Error : UserPrompts::Icon::Warning);
    if (field != nullptr) {
        field->setFocus();
        field->selectAll();
    }
}

bool COptionsDlg::ReadInt(QLineEdit* field, int& value) {
    bool ok = false;
    // Surrounding blanks are ignored, so " 30 " reads as 30; empty or "30s" fails, and value is
    // then 0.
    value = field->text().trimmed().toInt(&ok);
    if (!ok) {
        Refuse(tr("Please enter an integer."), false, field);
    }
    return ok;
}

bool COptionsDlg::ReadMail(Entered& entered) {
    if (!ReadInt(port_, entered.smtpPort)) {
        return false;
    }
    if (entered.smtpPort < 1 || entered.smtpPort > 65535) {
        Refuse(tr("SMTP port should be between 1 and 65535 seconds."), false, port_);
        return false;
    }
    // A pasted line break would end an SMTP command early; refused here, with the key named,
    // rather than failing at the next report mail.
    const std::pair<const char*, QLineEdit*> texts[] = {{"SmtpHost", host_},
                                                        {"Sender", sender_},
                                                        {"Recipients", recipients_},
                                                        {"SmtpUser", user_},
                                                        {"SmtpPass", password_}};
    for (const auto& [key, field] : texts) {
        // Follows the Check Authentication box: with it off, the user and password are neither
        // checked nor stored.
        if (!field->isEnabled()) {
            continue; // user and password without authentication: cleared, not stored
        }
        const std::string problem = MailSettingProblem(key, Text(field));
        if (!problem.empty()) {
            Refuse(QString::fromStdString(problem), false, field);
            return false;
        }
    }
    return true;
}

bool COptionsDlg::CheckFolder(Entered& entered) {
    const QString typed = folder_->text();
    if (typed.isEmpty()) {
        Refuse(tr("Please select backup folder."), false, folder_);
        return false;
    }
    // Checked before anything is created: a relative path would make a folder under the
    // working directory.
    if (!IsAbsolute(typed)) {
        Refuse(tr("Specified backup files folder is a relative path. Please, specify an "
                  "absolute path."),
               true, folder_);
        return false;
    }
    std::error_code error;
    // A creation failure is not reported itself; the accessibility check below decides, so a
    // folder that could not be made is refused as access denied.
    std::filesystem::create_directories(typed.toStdString(), error);
    if (!IsFolderAccessible(typed.toStdString())) {
        Refuse(tr("Access denied to specified backup files folder."), true, folder_);
        return false;
    }
    const std::string current = settings_.Snapshot().backupFolder;
    entered.folder = typed.toStdString();
    // A folder typed exactly as stored is kept unchanged. Any other is cleaned and gets a trailing
    // '/': for example, "/data//backups/." becomes "/data/backups/".
    if (entered.folder != current) {
        entered.folder = QDir::cleanPath(typed).toStdString();
        // cleanPath of a non-empty absolute path is at least "/", so back() always has a
        // character, and "/" stays "/".
        if (entered.folder.back() != '/') {
            entered.folder += '/'; // device folders are the backup folder followed by the name
        }
        if (!IsFolderAccessible(entered.folder)) {
            Refuse(tr("The selected folder is not accessible"), false, folder_);
            return false;
        }
    }
    return true;
}

bool COptionsDlg::ReadAll(Entered& entered) {
    // Checked in this order: request time-out, check period, polls; the first non-integer stops
    // the rest.
    if (!ReadInt(requestTimeout_, entered.requestTimeout) ||
        !ReadInt(checkPeriod_, entered.pingTimeout) || !ReadInt(polls_, entered.polls)) {
        return false;
    }
    // A typed folder is checked here, but an empty one only at the very end, so "Please select
    // backup folder." appears only after every other field passes.
    if (!folder_->text().isEmpty() && !CheckFolder(entered)) {
        return false;
    }
    if (!ReadMail(entered)) {
        return false;
    }
    if (entered.pingTimeout < 20 || entered.pingTimeout > 3600) {
        Refuse(tr("Device check period should be between 20 and 3600 seconds."), false,
               checkPeriod_);
        return false;
    }
    // An out-of-range count is not refused: it is silently stored as 3.
    if (entered.polls < 1 || entered.polls > 10000) {
        entered.polls = 3;
    }
    return folder_->text().isEmpty() ? CheckFolder(entered) : true;
}

void COptionsDlg::ApplyMail(const Entered& entered, AppSettings& s) const {
    s.smtpHost = Text(host_);
    s.smtpPort = entered.smtpPort;
    s.checkAuth = checkAuth_->isChecked();
    // With authentication off, both fields are stored empty, whatever was typed.
    s.smtpUser = s.checkAuth ? Text(user_) : std::string();
    s.smtpPass = s.checkAuth ? Text(password_) : std::string();
    s.sender = Text(sender_);
    // An unedited field leaves the stored list exactly as it was, rather than passing it through a
    // join and split.
    if (recipients_->text() != initialRecipients_) {
        s.recipients = SplitTypedRecipients(recipients_->text());
    }
    s.securityType = security_->currentIndex();
}

void COptionsDlg::accept() {
    Entered entered;
    // OK does nothing while a test mail is awaited.
    if (pending_.valid() || !ReadAll(entered)) {
        return;
    }
    int result = 0;
    // Every field is written in this one update, so a refused OK never reaches the settings.
    settings_.Update([&](AppSettings& s) {
        // Stored corrected: a time-out below the minimum would fail every exchange.
        const int requestTimeout = CorrectRequestTimeout(entered.requestTimeout);
        if (requestTimeout != s.requestTimeout || entered.pingTimeout != s.pingTimeout ||
            ignoreAuthority_->isChecked() != s.ignoreUnknownAuthority ||
            ignoreDate_->isChecked() != s.ignoreInvalidDate ||
            ignoreName_->isChecked() != s.ignoreInvalidName) {
            result |= kRefresh;
        }
        s.requestTimeout = requestTimeout;
        s.pingTimeout = entered.pingTimeout;
        s.ignoreUnknownAuthority = ignoreAuthority_->isChecked();
        s.ignoreInvalidDate = ignoreDate_->isChecked();
        s.ignoreInvalidName = ignoreName_->isChecked();
        s.backupFolder = entered.folder;
        ApplyMail(entered, s);
        s.unsuccessfulPolls = entered.polls;
        // Compared with the values at opening, so that mail settings a test mail applied
        // are written too.
        if (s != opened_) {
            // For example, changing only the port since opening gives a result of 1 (kWrite)
            // without kRefresh.
            result |= kWrite;
        }
    });
    done(result);
}

void COptionsDlg::reject() {
    if (pending_.valid()) {
        CancelTestMail();
    }
    // A test mail may have applied typed recipients: the ones shown at opening come back.
    settings_.Update([this](AppSettings& s) {
        // The stored list is rebuilt from the text shown at opening, undoing any recipients a test
        // mail applied.
        s.recipients = SplitRecipients(initialRecipients_.toStdString());
    });
    done(0);
}

void COptionsDlg::BrowseFolder() {
    const QString chosen = prompts_.ExistingFolder(
        this, tr("Please, select a root folder for your configuration backup files."),
        folder_->text());
    // An empty choice, such as a cancelled folder prompt, leaves the typed folder unchanged.
    if (!chosen.isEmpty()) {
        folder_->setText(chosen);
    }
}

void COptionsDlg::SendTestMail() {
    Entered entered;
    // Ignored while a test is in flight, when no callback was given, or when a mail field is
    // refused.
    if (pending_.valid() || !testMail_ || !ReadMail(entered)) {
        return;
    }
    // Applied before queuing so the test mail uses the typed values.
    settings_.Update([&](AppSettings& s) { ApplyMail(entered, s); });
    pending_ = testMail_();
    // A 0–0 range shows a busy indicator. Minimum duration 0 shows it at once, and with auto close
    // and reset off it stays open until EndTestMail.
    progress_ = new QProgressDialog(tr("Sending the test email..."), tr("Cancel"), 0, 0, this);
    progress_->setObjectName(QStringLiteral("TestMailProgress"));
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setMinimumDuration(0);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    connect(progress_, &QProgressDialog::canceled, this, &COptionsDlg::CancelTestMail);
    progress_->show();
    poll_->start();
}

void COptionsDlg::CheckTestMail() {
    // wait_for(0) only checks readiness without blocking, so the event loop keeps running between
    // timer ticks.
    if (!pending_.valid() ||
        pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return;
    }
    // get() consumes the future, so pending_ is no longer valid and OK works again before the
    // outcome prompt appears.
    const MailOutcome outcome = pending_.get();
    EndTestMail();
    if (outcome.Sent()) {
        prompts_.Show(this, tr("Test email sent successfully."), UserPrompts::Icon::Information);
        return;
    }
    // An outcome with no text still gets a generic failure message.
    prompts_.Show(this,
                  outcome.text.empty() ? tr("The test email was not sent.")
                                       : QString::fromStdString(outcome.text),
                  UserPrompts::Icon::Error);
}

void COptionsDlg::CancelTestMail() {
    if (!pending_.valid()) {
        return;
    }
    Log("SendTestMail. Cancelled by the user.");
    pending_ = {}; // a promise's future never waits when dropped
    EndTestMail();
}

void COptionsDlg::EndTestMail() {
    poll_->stop();
    if (progress_ != nullptr) {
        // Disconnecting first stops the closing dialog's canceled signal from re-entering
        // CancelTestMail. deleteLater is used because this can run inside that very signal, and
        // deleting the sender during its own emission is not allowed.
        progress_->disconnect(this);
        progress_->deleteLater();
        progress_ = nullptr;
    }
}

} // namespace zlk
