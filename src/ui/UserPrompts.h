#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace zlk {

// Every question, message box and file dialog of the console goes through this seam, so a
// test answers them without a modal loop. The console uses QtPrompts; texts, icons and
// buttons are the caller's, the caption is the application's name.
class UserPrompts {
public:
    enum class Answer { Yes, No, Cancel };
    enum class Icon { Question, Warning, Error, Information };

    struct FileDialog {
        QString title;
        QStringList filters;   // "Name (*.ext)" entries, first one selected
        QString defaultSuffix; // without the dot
        QString directory;     // start folder; empty: the dialog's default
    };

    virtual ~UserPrompts() = default;

    // Yes/No/Cancel question (question icon).
    virtual Answer AskYesNoCancel(QWidget* parent, const QString& text) = 0;
    // Yes/No question with `icon`; true for Yes.
    virtual bool AskYesNo(QWidget* parent, const QString& text, Icon icon) = 0;
    // A message with OK; `detail`, when not empty, is the box's detailed text.
    virtual void Show(QWidget* parent, const QString& text, Icon icon,
                      const QString& detail = {}) = 0;
    // An existing file to open, or empty when cancelled.
    virtual QString OpenFileName(QWidget* parent, const FileDialog& dialog) = 0;
    // A file to save to (asking before overwriting), or empty when cancelled.
    virtual QString SaveFileName(QWidget* parent, const FileDialog& dialog) = 0;
    // An existing folder, starting at `start`, or empty when cancelled. The folder dialog by
    // default; a test overrides it.
    virtual QString ExistingFolder(QWidget* parent, const QString& title, const QString& start);
};

// The real boxes and dialogs: QMessageBox and QFileDialog.
class QtPrompts : public UserPrompts {
public:
    Answer AskYesNoCancel(QWidget* parent, const QString& text) override;
    bool AskYesNo(QWidget* parent, const QString& text, Icon icon) override;
    void Show(QWidget* parent, const QString& text, Icon icon, const QString& detail) override;
    QString OpenFileName(QWidget* parent, const FileDialog& spec) override;
    QString SaveFileName(QWidget* parent, const FileDialog& spec) override;
};

} // namespace zlk
