/*
 * Builds the backup question with four buttons whose labels and answers depend on the form. Each
 * click stores its button's answer and accepts the dialog, while a close without a click leaves
 * answer_ at Cancel. In the single-device form only indices 1 and 2 are shown, as Yes and No, and
 * Button maps each answer to the index that gives it in the current form.
 */
#include "ui/CAskBackupDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace zlk {

CAskBackupDlg::CAskBackupDlg(const QString& message, bool multiDevice, QWidget* parent)
    : QDialog(parent), multiDevice_(multiDevice) {
    setObjectName(QStringLiteral("AskBackupDlg"));
    setWindowTitle(QStringLiteral("ZLK"));
    auto* icon = new QLabel(this);
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(size, size));
    auto* text = new QLabel(message, this);
    text->setObjectName(QStringLiteral("message"));
    text->setWordWrap(true);
    text->setMinimumWidth(360);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(text, 1);

    // In the single-device form the middle two buttons become Yes and No.
    const char* labels[4] = {"&Yes", "&No", "Y&es To All", "N&o To All"};
    if (!multiDevice) {
        // Indices 0 and 3 keep their multi-device labels but are hidden below.
        labels[1] = "&Yes";
        labels[2] = "&No";
    }
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (int i = 0; i < 4; ++i) {
        buttons_[i] = new QPushButton(tr(labels[i]), this);
        // Without auto-default, moving the focus to another button does not make it the Enter
        // button; only the Yes button set below answers Enter.
        buttons_[i]->setAutoDefault(false);
        row->addWidget(buttons_[i]);
        Answer answer = static_cast<Answer>(i);
        if (!multiDevice) {
            // Index 1 answers Yes and every other index No; of those, only index 2 is visible.
            answer = i == 1 ? Answer::Yes : Answer::No;
            buttons_[i]->setVisible(i == 1 || i == 2);
        }
        connect(buttons_[i], &QPushButton::clicked, this, [this, answer] { Answered(answer); });
    }
    buttons_[multiDevice ? 0 : 1]->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(row);
}

QPushButton* CAskBackupDlg::Button(Answer answer) const {
    switch (answer) {
    case Answer::Yes:
        return buttons_[multiDevice_ ? 0 : 1];
    case Answer::No:
        return buttons_[multiDevice_ ? 1 : 2];
    case Answer::YesToAll:
        // The single-device form has no button for the "To All" answers.
        return multiDevice_ ? buttons_[2] : nullptr;
    case Answer::NoToAll:
        return multiDevice_ ? buttons_[3] : nullptr;
    case Answer::Cancel:
        break;
    }
    return nullptr;
}

void CAskBackupDlg::Answered(Answer answer) {
    answer_ = answer;
    accept();
}

} // namespace zlk
