#pragma once

#include <QObject>
#include <functional>

class QDialog;

namespace zlk {

class CMainFrame;
class UserPrompts;

// The Company and Scenario commands: each shows its dialog and, on OK, marks the workspace
// modified and queues the upload for the checked Available devices in display order. Their
// enabling rule is the operations' common one. Made by the main window; GUI thread only.
class BrandingCommands : public QObject {
    Q_OBJECT
public:
    BrandingCommands(CMainFrame& frame, UserPrompts& prompts);

    void Company();
    void Scenario();

    // Shows a modal dialog of the commands and returns when it has closed; the console runs
    // it with exec(), a test fills it and presses its buttons.
    std::function<void(QDialog&)> runDialog;

private:
    CMainFrame& frame_;
    UserPrompts& prompts_;
};

} // namespace zlk
