#pragma once

#include "engine/UploadEntryRules.h"

#include <QDialog>

class QLineEdit;

namespace zlk {

class UserPrompts;

// The company branding to upload: two GIF logos and an ICO icon (each optional, chosen with
// "..." and refused unless its extension fits) and three texts that must not be empty. Upload
// closes it only when the core's company checks pass; their message names the first problem
// and the focus goes to its field.
class CCompanyDlg : public QDialog {
    Q_OBJECT
public:
    CCompanyDlg(UserPrompts& prompts, QWidget* parent = nullptr);

    // The six values in the order the device request takes them.
    [[nodiscard]] CompanyDetails Details() const;
    [[nodiscard]] QLineEdit* Field(CompanyField field) const;

    // The "..." of a file field; public so that a test can press it.
    void Browse(CompanyField field);
    void accept() override;

private:
    UserPrompts& prompts_;
    QLineEdit* fields_[6] = {};
};

} // namespace zlk
