#pragma once

#include "ui/UserPrompts.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace zlk::test {

// Answers the console's questions and file dialogs from lists the test fills, and records
// every text shown, so a test never enters a modal loop. An unexpected question fails safe:
// Cancel, No, or no file.
class ScriptedPrompts : public UserPrompts {
public:
    struct Shown {
        QString text;
        Icon icon;
        QString detail;
    };

    QList<Answer> yesNoCancel;
    QList<bool> yesNo;
    QStringList openFiles;
    QStringList saveFiles;

    QStringList questions; // every question asked, in order
    QList<Shown> shown;    // every message shown, in order
    int openDialogs = 0;
    int saveDialogs = 0;
    QStringList saveTitles;

    Answer AskYesNoCancel(QWidget* /*parent*/, const QString& text) override {
        questions.append(text);
        return yesNoCancel.isEmpty() ? Answer::Cancel : yesNoCancel.takeFirst();
    }
    bool AskYesNo(QWidget* /*parent*/, const QString& text, Icon /*icon*/) override {
        questions.append(text);
        return !yesNo.isEmpty() && yesNo.takeFirst();
    }
    void Show(QWidget* /*parent*/, const QString& text, Icon icon, const QString& detail) override {
        shown.append({text, icon, detail});
    }
    QString OpenFileName(QWidget* /*parent*/, const FileDialog& /*dialog*/) override {
        ++openDialogs;
        return openFiles.isEmpty() ? QString() : openFiles.takeFirst();
    }
    QString SaveFileName(QWidget* /*parent*/, const FileDialog& dialog) override {
        ++saveDialogs;
        saveTitles.append(dialog.title);
        return saveFiles.isEmpty() ? QString() : saveFiles.takeFirst();
    }
};

} // namespace zlk::test
