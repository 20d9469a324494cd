/*
 * Connects the console's device actions and the view's requests to handlers that work on the
 * registry and the list model. It also registers one enabling rule, which is re-run whenever the
 * counters, the selection or any row data change. The handlers collect the selected devids first
 * and look each device up under a short lock. They copy its fields and release the lock before any
 * dialog or question shows. The result goes back through the registry, and modified is emitted
 * only after a change was made. Manage's redirect pages live in temporary files kept in pages_
 * until this object goes.
 */
#include "app/DeviceCommands.h"

#include "app/CommandRules.h"
#include "engine/DeviceRegistry.h"
#include "log/LogManager.h"
#include "models/DeviceListModel.h"
#include "models/DeviceSortProxy.h"
#include "ui/CBoardDlg.h"
#include "ui/CBoardsView.h"
#include "ui/ConsoleActions.h"
#include "ui/UserPrompts.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QItemSelectionModel>
#include <QTemporaryFile>
#include <QUrl>
#include <algorithm>
#include <set>

namespace zlk {
namespace {

// The wait cursor for the life of the object.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Every byte outside the unreserved set is escaped, so a password holding "&" or "=" cannot break
// the query, e.g. "a&b" becomes "a%26b". The result is plain ASCII, so Latin-1 decoding loses
// nothing.
QString Encoded(const std::string& bytes) {
    return QString::fromLatin1(QUrl::toPercentEncoding(QByteArray::fromStdString(bytes)));
}

} // namespace

DeviceCommands::DeviceCommands(DeviceRegistry& registry, DeviceListModel& model, CBoardsView& view,
                               ConsoleActions& actions, UserPrompts& prompts, CommandRules& rules,
                               QWidget* window)
    : QObject(window), registry_(registry), model_(model), view_(view), actions_(actions),
      prompts_(prompts), rules_(rules), window_(window),
      runDialog_([](CBoardDlg& dialog) { return dialog.exec(); }) {
    ConnectActions();
    // CommandRules::Add runs the rule at once, so the actions must already exist and be connected
    // when this runs.
    AddRules();
}

DeviceCommands::~DeviceCommands() = default; // the pages go with their QTemporaryFile

const QString& DeviceCommands::RemoveQuestion() {
    static const QString text = QStringLiteral(
        "There can be downloaded binary configuration files for selected device(s).\r\n"
        "Press \"Yes\" to delete these files also.\r\n"
        "Press \"No\" to keep these files but delete selected device(s).\r\n"
        "Press \"Cancel\" to abort deletion.");
    return text;
}

void DeviceCommands::ConnectActions() {
    connect(actions_.addDevice, &QAction::triggered, this, &DeviceCommands::Add);
    connect(actions_.editDevice, &QAction::triggered, this, &DeviceCommands::Edit);
    connect(actions_.removeDevice, &QAction::triggered, this, &DeviceCommands::Remove);
    connect(actions_.manageDevice, &QAction::triggered, this, &DeviceCommands::Manage);
    connect(actions_.checkGroup, &QAction::triggered, this, [this] { SetGroupChecked(true); });
    connect(actions_.uncheckGroup, &QAction::triggered, this, [this] { SetGroupChecked(false); });
    connect(actions_.checkAllDevices, &QAction::triggered, this, [this] { SetAllChecked(true); });
    connect(actions_.uncheckAllDevices, &QAction::triggered, this,
            [this] { SetAllChecked(false); });
    connect(&view_, &CBoardsView::editRequested, this, &DeviceCommands::Edit);
    connect(&view_, &CBoardsView::manageRequested, this, &DeviceCommands::Manage);
    connect(&view_, &CBoardsView::removeRequested, this, &DeviceCommands::Remove);
    // A context menu evaluates at once, so its items match the selection under the click instead
    // of waiting for the timer.
    connect(&view_, &CBoardsView::contextMenuOpening, &rules_, &CommandRules::EvaluateNow);
    connect(&model_, &DeviceListModel::countersChanged, &rules_, &CommandRules::Schedule);
    connect(view_.selectionModel(), &QItemSelectionModel::selectionChanged, &rules_,
            &CommandRules::Schedule);
    // A state change of the selected device changes Manage's rule.
    connect(&model_, &QAbstractItemModel::dataChanged, &rules_, &CommandRules::Schedule);
}

void DeviceCommands::AddRules() {
    // Add is set enabled here once; the rule below never touches it.
    actions_.addDevice->setEnabled(true);
    rules_.Add([this] {
        const bool rows = model_.Counters().all > 0;
        actions_.checkAllDevices->setEnabled(rows);
        actions_.uncheckAllDevices->setEnabled(rows);
        const QModelIndexList selected = view_.selectionModel()->selectedRows();
        actions_.editDevice->setEnabled(selected.size() == 1);
        // Manage needs exactly one selected row whose state is Available.
        actions_.manageDevice->setEnabled(
            selected.size() == 1 && selected.front().data(DeviceListModel::StateRole).toInt() ==
                                        static_cast<int>(DeviceState::Available));
        actions_.removeDevice->setEnabled(!selected.isEmpty());
        actions_.checkGroup->setEnabled(!selected.isEmpty());
        actions_.uncheckGroup->setEnabled(!selected.isEmpty());
    });
}

std::vector<int> DeviceCommands::SelectedDevids() const {
    QModelIndexList selected = view_.selectionModel()->selectedRows();
    // selectedRows comes back in selection order. Sorting by view row makes the first devid the
    // topmost, which Edit, Manage and Check Group act on.
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<int> devids;
    devids.reserve(static_cast<std::size_t>(selected.size()));
    for (const QModelIndex& index : selected) {
        devids.push_back(index.data(DeviceListModel::DevidRole).toInt());
    }
    return devids;
}

std::vector<std::string> DeviceCommands::NamesExcept(int devid) const {
    std::vector<std::string> names;
    // The registry lock is held for the whole walk, so the devid list and the lookups see one
    // state.
    auto lock = registry_.Lock();
    for (int other : registry_.Devids()) {
        // Edit passes the edited device itself, so its own current name is not among the other
        // names.
        if (other == devid) {
            continue;
        }
        if (LockedDevice board = registry_.GetBoard(other)) {
            names.push_back(board->Fields().name);
        }
    }
    return names;
}

QStringList DeviceCommands::Groups() const {
    QStringList groups;
    std::set<std::string> seen;
    // The seen set keeps only the first occurrence of each group, in the order the groups are met.
    const auto offer = [&](int source) {
        const std::string& group = model_.GroupAt(source);
        if (!group.empty() && seen.insert(group).second) {
            groups.append(QString::fromStdString(group));
        }
    };
    const QAbstractItemModel& rows = *view_.model();
    for (int row = 0; row < rows.rowCount(); ++row) {
        // Maps the view row to its source row through the devid; a negative row is skipped.
        const int source =
            model_.RowOf(rows.index(row, 0).data(DeviceListModel::DevidRole).toInt());
        if (source >= 0) {
            offer(source);
        }
    }
    // Rows the filter hides still have their groups.
    for (int source = 0; source < model_.rowCount(); ++source) {
        offer(source);
    }
    return groups;
}

void DeviceCommands::Add() {
    CBoardDlg dialog(tr("Add"), Groups(), prompts_, window_);
    dialog.SetOtherNames(NamesExcept(-1));
    if (runDialog_(dialog) != QDialog::Accepted) {
        return;
    }
    DeviceFields fields = dialog.Fields();
    fields.sel = false; // a device added by hand starts unchecked
    {
        WaitCursor wait;
        registry_.AddBoard(fields);
    }
    emit modified();
}

void DeviceCommands::Edit() {
    const std::vector<int> selected = SelectedDevids();
    if (selected.empty()) {
        return;
    }
    // Only the topmost selected device is edited.
    const int devid = selected.front();
    DeviceFields fields;
    {
        LockedDevice board = registry_.GetBoard(devid);
        if (!board) {
            return;
        }
        fields = board->Fields();
    } // the lock is released before the dialog shows
    CBoardDlg dialog(tr("Edit"), Groups(), prompts_, window_);
    dialog.SetFields(fields);
    dialog.SetOtherNames(NamesExcept(devid));
    if (runDialog_(dialog) != QDialog::Accepted) {
        return;
    }
    WaitCursor wait;
    // The registry looks the devid up again. False means the device was removed while the dialog
    // was open, and the workspace is then not marked modified.
    if (!registry_.EditBoard(devid, dialog.Fields())) {
        Log("EditBoard. Device is gone: devid:%d. ", devid);
        return;
    }
    emit modified();
}

void DeviceCommands::Remove() {
    const std::vector<int> selected = SelectedDevids();
    if (selected.empty()) {
        return;
    }
    // Yes also deletes the downloaded configuration files; No keeps them.
    const UserPrompts::Answer answer = prompts_.AskYesNoCancel(window_, RemoveQuestion());
    if (answer == UserPrompts::Answer::Cancel) {
        return;
    }
    WaitCursor wait;
    // Devices that vanished while the question was up are skipped by DeleteBoards.
    const std::size_t deleted =
        registry_.DeleteBoards(selected, answer == UserPrompts::Answer::Yes);
    // All selected rows leave the model, including those the registry no longer had; modified is
    // emitted only when the registry deleted at least one.
    model_.RemoveDevices(selected);
    if (deleted > 0) {
        emit modified();
    }
}

QString DeviceCommands::ManageUrl(const DeviceFields& fields) {
    return QStringLiteral("%1://%2:%3/?username=%4&passwd=%5&cgiaction=do_save")
        .arg(fields.secure ? QStringLiteral("https") : QStringLiteral("http"),
             QString::fromStdString(fields.address),
             QString::fromStdString(fields.secure ? fields.sport : fields.port),
             Encoded(fields.username), Encoded(fields.password));
}

void DeviceCommands::Manage() {
    const std::vector<int> selected = SelectedDevids();
    if (selected.empty()) {
        return;
    }
    QString url;
    {
        LockedDevice board = registry_.GetBoard(selected.front());
        // The state is checked again under the lock, since it may have changed after the rule last
        // ran.
        if (!board || board->State() != DeviceState::Available) {
            return;
        }
        url = ManageUrl(board->Fields());
    }
    const QString page = WriteRedirectPage(url);
    // Either failure is only logged; the user gets no message.
    if (page.isEmpty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(page))) {
        Log("Manage. Cannot open the web interface of devid:%d. ", selected.front());
    }
}

QString DeviceCommands::WriteRedirectPage(const QString& url) {
    // QTemporaryFile creates the page readable and writable by its owner only.
    auto page = std::make_unique<QTemporaryFile>(QDir::tempPath() + "/zlk-manage-XXXXXX.html");
    if (!page->open()) {
        return {};
    }
    // Escaping turns each "&" of the query into "&amp;", so the URL stays intact inside the HTML
    // attribute.
    const QString escaped = url.toHtmlEscaped();
    const QString html = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                                        "<meta http-equiv=\"refresh\" content=\"0; url=%1\">"
                                        "</head><body><a href=\"%1\">%1</a></body></html>\n")
                             .arg(escaped);
    page->write(html.toUtf8());
    // Flushed so the browser reads the whole page while the file stays open.
    page->flush();
    QString path = page->fileName();
    // Kept alive here, so the file is not removed with a local QTemporaryFile before the browser
    // has read it.
    pages_.push_back(std::move(page));
    return path;
}

void DeviceCommands::SetGroupChecked(bool checked) {
    const std::vector<int> selected = SelectedDevids();
    if (selected.empty()) {
        return;
    }
    // The group is taken from the topmost selected device; a negative row means that device is
    // gone.
    const int row = model_.RowOf(selected.front());
    if (row < 0) {
        return;
    }
    const std::string group = model_.GroupAt(row); // a copy: the rows change below
    model_.SetChecked(checked, group);
}

void DeviceCommands::SetAllChecked(bool checked) {
    WaitCursor wait;
    // The one-argument SetChecked is the form used by the all-devices actions.
    model_.SetChecked(checked);
}

} // namespace zlk
