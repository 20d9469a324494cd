#pragma once

#include "engine/DeviceTypes.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QTemporaryFile;
class QWidget;

namespace zlk {

class CBoardDlg;
class CBoardsView;
class CommandRules;
class ConsoleActions;
class DeviceListModel;
class DeviceRegistry;
class UserPrompts;

// The device list's commands: Add, Edit, Remove, Manage, Check/Uncheck Group and Check/Uncheck
// all, their enabling rules, and the view's double-click and Delete key. An edit or removal
// looks its devices up again after the dialog or question closed, so a device that vanished
// meanwhile is skipped and never mistaken for another.
//
// Manage hands the browser a temporary page readable by its owner only that redirects to the
// device's web interface, so the password never appears on a command line; the pages are
// deleted with this object. Everything the caller passes must outlive it. GUI thread only.
class DeviceCommands : public QObject {
    Q_OBJECT
public:
    // Shows the dialog and returns its result (QDialog::Accepted or Rejected); tests answer
    // it without a modal loop.
    using DialogRunner = std::function<int(CBoardDlg&)>;

    DeviceCommands(DeviceRegistry& registry, DeviceListModel& model, CBoardsView& view,
                   ConsoleActions& actions, UserPrompts& prompts, CommandRules& rules,
                   QWidget* window);
    ~DeviceCommands() override;
    Q_DISABLE_COPY_MOVE(DeviceCommands)

    void SetDialogRunner(DialogRunner runner) { runDialog_ = std::move(runner); }

    void Add();
    void Edit();
    void Remove();
    void Manage();
    void SetGroupChecked(bool checked);
    void SetAllChecked(bool checked);

    // The distinct non-empty groups in the list's order (those of rows the filter hides
    // last), for the dialog.
    [[nodiscard]] QStringList Groups() const;
    // The device's web interface, the user name and the password percent-encoded.
    static QString ManageUrl(const DeviceFields& fields);

    static const QString& RemoveQuestion();

signals:
    // The device list changed by the user's hand: the workspace is modified.
    void modified();

private:
    void ConnectActions();
    void AddRules();
    // Selected devices, topmost first.
    [[nodiscard]] std::vector<int> SelectedDevids() const;
    [[nodiscard]] std::vector<std::string> NamesExcept(int devid) const;
    [[nodiscard]] QString WriteRedirectPage(const QString& url);

    DeviceRegistry& registry_;
    DeviceListModel& model_;
    CBoardsView& view_;
    ConsoleActions& actions_;
    UserPrompts& prompts_;
    CommandRules& rules_;
    QWidget* window_;
    DialogRunner runDialog_;
    std::vector<std::unique_ptr<QTemporaryFile>> pages_;
};

} // namespace zlk
