/*
 * Wires the main window's Company and Scenario actions to two handlers. Each builds its dialog,
 * runs it through the replaceable runDialog hook and stops unless the dialog was accepted. On
 * acceptance it marks the workspace modified, reads the dialog's values into locals and passes the
 * frame's operations a step that hands them to each board's upload call.
 */
#include "app/BrandingCommands.h"

#include "app/CMainFrame.h"
#include "app/CZLKDoc.h"
#include "app/OperationCommands.h"
#include "engine/TavrelBoard.h"
#include "ui/CCompanyDlg.h"
#include "ui/CScenarioDlg.h"
#include "ui/ConsoleActions.h"

#include <QAction>

namespace zlk {

// Parented to the frame, which deletes it; runDialog starts as a plain modal exec() and can be
// replaced before a command runs.
BrandingCommands::BrandingCommands(CMainFrame& frame, UserPrompts& prompts)
    : QObject(&frame), runDialog([](QDialog& dialog) { dialog.exec(); }), frame_(frame),
      prompts_(prompts) {
    setObjectName(QStringLiteral("BrandingCommands"));
    connect(frame.Actions().company, &QAction::triggered, this, &BrandingCommands::Company);
    connect(frame.Actions().scenario, &QAction::triggered, this, &BrandingCommands::Scenario);
}

void BrandingCommands::Company() {
    CCompanyDlg dialog(prompts_, &frame_);
    runDialog(dialog);
    // result() is read after runDialog returns, so a replacement hook that calls accept() or
    // reject() decides the outcome just as exec() would.
    if (dialog.result() != QDialog::Accepted) {
        return;
    }
    frame_.Doc().SetWorkspaceModified(true);
    const CompanyDetails details = dialog.Details();
    frame_.Operations().Dispatch(DeviceAction::UploadLogo, tr("Company"),
                                 [&details](TavrelBoard& board) { board.LogoUpload(details); });
}

void BrandingCommands::Scenario() {
    CScenarioDlg dialog(prompts_, &frame_);
    runDialog(dialog);
    if (dialog.result() != QDialog::Accepted) {
        return;
    }
    frame_.Doc().SetWorkspaceModified(true);
    const std::string archive = dialog.Archive();
    const std::string extension = dialog.Extension();
    frame_.Operations().Dispatch(
        DeviceAction::UploadScenario, tr("Scenario"),
        [&](TavrelBoard& board) { board.ScenarioUpload(archive, extension); });
}

} // namespace zlk
