#pragma once

#include <QDialog>

class QPushButton;

namespace zlk {

// Asks, device by device, whether to back up a configuration before a firmware update. The
// multi-device form offers Yes, No, Yes To All and No To All; the single-device form only Yes
// and No. Closing it without a button (Escape, the close box) answers Cancel.
class CAskBackupDlg : public QDialog {
    Q_OBJECT
public:
    enum class Answer { Yes = 0, No = 1, YesToAll = 2, NoToAll = 3, Cancel = 4 };

    CAskBackupDlg(const QString& message, bool multiDevice, QWidget* parent = nullptr);

    // The answer after the dialog has closed.
    [[nodiscard]] Answer Result() const { return answer_; }
    // The button that gives `answer` in this form, or null.
    [[nodiscard]] QPushButton* Button(Answer answer) const;

private:
    void Answered(Answer answer);

    Answer answer_ = Answer::Cancel;
    QPushButton* buttons_[4] = {};
    bool multiDevice_;
};

} // namespace zlk
