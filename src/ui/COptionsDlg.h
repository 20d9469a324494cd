#pragma once

#include "engine/AppSettings.h"
#include "mail/MailOutcome.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <future>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QTimer;

namespace zlk {

class UserPrompts;

// The modal "Settings" dialog: connection time-out and certificate tolerance, the status
// check period, the backup files folder, and the mail settings with a test mail.
//
// OK checks every field first and changes the shared settings once, only when all pass; a
// refused OK leaves them as they were. The result (QDialog::result(), exec()'s value) is 0
// for Cancel or an OK that changed nothing, otherwise kWrite, plus kRefresh when the request
// time-out, the check period or a certificate flag changed.
//
// "Send test mail" applies the mail settings at once (they stay in effect after Cancel,
// except the recipients, which Cancel restores), queues the test mail through `testMail` and
// waits for its outcome behind a cancellable progress dialog without blocking the event loop:
// success is reported only when the server took the mail.
//
// `settings` and `prompts` must outlive the dialog. GUI thread only.
class COptionsDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWrite = 1;   // write the settings
    static constexpr int kRefresh = 2; // connection settings changed: refresh the devices

    // Queues the test mail with the current settings; its outcome arrives later. Cancelling
    // only stops the wait: other mails queued meanwhile are not dropped with it.
    using TestMail = std::function<std::future<MailOutcome>()>;

    COptionsDlg(SharedSettings& settings, UserPrompts& prompts, TestMail testMail,
                QWidget* parent = nullptr);
    ~COptionsDlg() override;
    Q_DISABLE_COPY_MOVE(COptionsDlg)

    // True while a test mail is awaited.
    [[nodiscard]] bool TestMailPending() const { return pending_.valid(); }
    [[nodiscard]] QProgressDialog* TestMailProgress() const { return progress_; }

    void accept() override;
    void reject() override;
    void SendTestMail();
    void BrowseFolder();

private:
    struct Entered; // the values as typed, checked

    QWidget* BuildConnection();
    QWidget* BuildMail();
    QWidget* BuildDevices();
    void Fill(const AppSettings& s);
    // Reads an integer field; shows "Please enter an integer." and focuses it when it is not.
    bool ReadInt(QLineEdit* field, int& value);
    bool ReadMail(Entered& entered);
    bool ReadAll(Entered& entered);
    bool CheckFolder(Entered& entered);
    void ApplyMail(const Entered& entered, AppSettings& s) const;
    void Refuse(const QString& text, bool error, QLineEdit* field);
    void CheckTestMail();
    void CancelTestMail();
    void EndTestMail();

    SharedSettings& settings_;
    UserPrompts& prompts_;
    TestMail testMail_;
    QString initialRecipients_;
    std::future<MailOutcome> pending_;
    QTimer* poll_ = nullptr;
    AppSettings opened_; // the settings when the dialog opened
    QProgressDialog* progress_ = nullptr;

    QLineEdit* requestTimeout_ = nullptr;
    QCheckBox* ignoreAuthority_ = nullptr;
    QCheckBox* ignoreDate_ = nullptr;
    QCheckBox* ignoreName_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QComboBox* security_ = nullptr;
    QCheckBox* checkAuth_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* sender_ = nullptr;
    QLineEdit* recipients_ = nullptr;
    QPushButton* testMailButton_ = nullptr;
    QLineEdit* polls_ = nullptr;
    QLineEdit* checkPeriod_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QPushButton* browse_ = nullptr;
};

} // namespace zlk
