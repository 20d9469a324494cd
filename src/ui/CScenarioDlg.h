#pragma once

#include "engine/UploadEntryRules.h"

#include <QDialog>

class QLineEdit;

namespace zlk {

class UserPrompts;

// The custom scenario archive (a ".gz" file) and the attendant extension (up to five digits)
// for the Scenario command. OK closes it only when the core's scenario checks pass; their
// message names the first problem and the focus goes to its field.
class CScenarioDlg : public QDialog {
    Q_OBJECT
public:
    CScenarioDlg(UserPrompts& prompts, QWidget* parent = nullptr);

    [[nodiscard]] std::string Archive() const; // native path
    [[nodiscard]] std::string Extension() const;
    [[nodiscard]] QLineEdit* Field(ScenarioField field) const;

    // The "..." of the archive; public so that a test can press it.
    void Browse();
    void accept() override;

private:
    UserPrompts& prompts_;
    QLineEdit* archive_ = nullptr;
    QLineEdit* extension_ = nullptr;
};

} // namespace zlk
