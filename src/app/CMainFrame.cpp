/*
 * Builds and runs the console's main window. The constructor creates the models, document and
 * actions, then lays out the panes, status bar and command objects, and connects actions and
 * document signals to handlers. Counters and command states are recomputed on every counter or
 * title change. Workspace opens from recent files, drops, hand-overs and the command line all go
 * through RequestOpen, which defers them until no modal dialog is up. Window geometry and the
 * first two splitter rows are saved on close and destruction, but only after a first show.
 */
#include "app/CMainFrame.h"

#include "app/BrandingCommands.h"
#include "app/CZLKDoc.h"
#include "app/CommandRules.h"
#include "app/ConsoleEngine.h"
#include "app/DemoFleet.h"
#include "app/DeviceCommands.h"
#include "app/FirmwareCommand.h"
#include "app/OperationCommands.h"
#include "app/SettingsCommand.h"
#include "engine/DeviceRegistry.h"
#include "log/LogManager.h"
#include "models/DeviceListModel.h"
#include "models/EngineEventQueue.h"
#include "models/LogPaneModel.h"
#include "ui/CAboutDlg.h"
#include "ui/CBoardsView.h"
#include "ui/CDevicePane.h"
#include "ui/CFilesView.h"
#include "ui/CLogView.h"
#include "ui/CRibbon.h"
#include "ui/ConsoleActions.h"
#include "ui/UserPrompts.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMimeData>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <exception>

namespace zlk {
namespace {

// How often a workspace open that waits for a modal dialog looks again.
constexpr int kModalRetryMs = 200;

// Only the first URL counts: it yields a path when it is a local file and an empty string
// otherwise, so a drop led by a web link gives nothing even if later URLs are local.
QString FirstLocalFile(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls() || mime->urls().isEmpty()) {
        return {};
    }
    const QUrl& first = mime->urls().constFirst();
    return first.isLocalFile() ? first.toLocalFile() : QString();
}

} // namespace

// Order matters: BuildDeviceCommands needs the views and pane made by BuildPanes, and the event
// queue is attached only once both models exist.
CMainFrame::CMainFrame(ConsoleEngine& engine, EngineEventQueue& events, UserPrompts& prompts,
                       QWidget* parent)
    : QMainWindow(parent), engine_(engine), events_(events), prompts_(prompts),
      devices_(new DeviceListModel(engine_.Registry(), this)), logPane_(new LogPaneModel(this)),
      actions_(new ConsoleActions(this)), ribbon_(new CRibbon(*actions_, this)),
      doc_(new CZLKDoc(engine_.Registry(), prompts_, this)), rules_(new CommandRules(this)) {
    setObjectName(QStringLiteral("MainFrame"));
    addActions(actions_->All()); // shortcuts work wherever the focus is
    setMenuWidget(ribbon_);
    BuildPanes();
    BuildStatusBar();
    BuildDeviceCommands();
    ConnectCommands();
    operations_ = new OperationCommands(*this, engine_, events_, prompts_);
    new FirmwareCommand(*this, engine_, prompts_); // owned by the window
    new BrandingCommands(*this, prompts_);         // owned by the window
    // The destructor detaches the queue before anything else, so no engine event reaches models
    // that are being torn down.
    events_.Attach(devices_, logPane_);
    setAcceptDrops(true);

    QSettings settings;
    const QByteArray position =
        settings.value(QStringLiteral("%1/Position").arg(QLatin1String(kSettingsGroup)))
            .toByteArray();
    // The key is the same "MainFrame/Position" that SaveLayout writes; a missing or unreadable
    // geometry falls back to 1100 by 760.
    if (position.isEmpty() || !restoreGeometry(position)) {
        resize(1100, 760);
    }
    setWindowTitle(doc_->Title());
    UpdateRecentFiles();
    UpdateCounters();
    UpdateCommandStates();
}

// Runs also after closeEvent has saved; the second save writes the same values and covers
// destruction without a close event.
CMainFrame::~CMainFrame() {
    events_.Detach();
    SaveLayout();
}

void CMainFrame::BuildPanes() {
    // Panes are added as files, device pane, log; RestoreSplitter and SaveLayout treat indexes 0
    // and 1 as the stored rows and give the log the rest.
    splitter_ = new QSplitter(Qt::Vertical, this);
    // No pane can be dragged down to zero height.
    splitter_->setChildrenCollapsible(false);
    filesView_ = new CFilesView(*actions_, splitter_);
    boardsView_ = new CBoardsView(*devices_, *actions_, splitter_);
    logView_ = new CLogView(*logPane_, splitter_);
    logView_->SetDropPending([this] { events_.DropPendingLogLines(); });
    splitter_->addWidget(filesView_);
    // The device pane is built over the boards view and the device model.
    devicePane_ = new CDevicePane(*boardsView_, *devices_, splitter_);
    splitter_->addWidget(devicePane_);
    splitter_->addWidget(logView_);
    setCentralWidget(splitter_);
    filesView_->InitialUpdate();
    boardsView_->InitialUpdate();
    logView_->InitialUpdate();
    filesView_->setFocus(); // the files view is the active view at start
}

// Device edits mark the workspace modified; an empty pane summary puts "Ready" back in the status
// bar.
void CMainFrame::BuildDeviceCommands() {
    deviceCommands_ = new DeviceCommands(engine_.Registry(), *devices_, *boardsView_, *actions_,
                                         prompts_, *rules_, this);
    connect(deviceCommands_, &DeviceCommands::modified, doc_,
            [this] { doc_->SetWorkspaceModified(true); });
    connect(devicePane_, &CDevicePane::summaryChanged, this, [this](const QString& summary) {
        statusBar()->showMessage(summary.isEmpty() ? tr("Ready") : summary);
    });
}

void CMainFrame::BuildStatusBar() {
    statusBar()->showMessage(tr("Ready"));
    // Four labels, whose order is the index order UpdateCounters and CounterTexts use.
    for (int i = 0; i < 4; ++i) {
        auto* label = new QLabel(statusBar());
        label->setObjectName(QStringLiteral("Counter%1").arg(i));
        label->setMinimumWidth(90);
        statusBar()->addPermanentWidget(label);
        counters_.append(label);
    }
}

void CMainFrame::ConnectCommands() {
    // File New is NewOrOpen with an empty path, the same call closeEvent uses.
    connect(actions_->fileNew, &QAction::triggered, doc_, [this] { doc_->NewOrOpen({}); });
    connect(actions_->fileOpen, &QAction::triggered, doc_, &CZLKDoc::OpenWithDialog);
    connect(actions_->fileSave, &QAction::triggered, doc_, &CZLKDoc::SaveWorkspace);
    connect(actions_->fileSaveAs, &QAction::triggered, doc_, &CZLKDoc::SaveWorkspaceAs);
    connect(actions_->exit, &QAction::triggered, this, &QWidget::close);
    connect(actions_->about, &QAction::triggered, this, [this] { CAboutDlg(this).exec(); });
    connect(actions_->demo, &QAction::triggered, this, &CMainFrame::StartDemo);
    settingsCommand_ = new SettingsCommand(engine_, *devices_, prompts_, this);
    connect(actions_->settings, &QAction::triggered, settingsCommand_, &SettingsCommand::Run);
    // Each recent-file action carries its path in data(); unused slots hold an empty string, which
    // RequestOpen ignores.
    for (QAction* recent : actions_->recentFiles) {
        connect(recent, &QAction::triggered, this,
                [this, recent] { RequestOpen(recent->data().toString()); });
    }

    connect(doc_, &CZLKDoc::titleChanged, this, [this](const QString& title) {
        setWindowTitle(title);
        // Save and the demo's visibility depend on the document's flags, so the states are rebuilt
        // on each title change.
        UpdateCommandStates();
    });
    connect(doc_, &CZLKDoc::recentFilesChanged, this, &CMainFrame::UpdateRecentFiles);
    // Unloading a workspace empties the device list and the log view and makes the settings
    // command drop what it held.
    connect(doc_, &CZLKDoc::unloaded, this, [this] {
        devices_->Clear();
        logView_->Clear();
        settingsCommand_->Forget();
    });
    connect(doc_, &CZLKDoc::loadStarted, devices_, &DeviceListModel::BeginLoad);
    connect(doc_, &CZLKDoc::loadFinished, devices_, &DeviceListModel::EndLoad);

    connect(devices_, &DeviceListModel::countersChanged, this, &CMainFrame::UpdateCounters);
    connect(devices_, &DeviceListModel::modified, doc_,
            [this] { doc_->SetWorkspaceModified(true); });
    connect(devices_, &DeviceListModel::reportMailRequested, this,
            [this](int devid) { engine_.QueueReportMail(devid); });
}

QStringList CMainFrame::CounterTexts() const {
    QStringList texts;
    for (const QLabel* label : counters_) {
        texts.append(label->text());
    }
    return texts;
}

// Command states are refreshed here too, because Settings and the demo depend on the busy and all
// counters.
void CMainFrame::UpdateCounters() {
    const DeviceCounters& c = devices_->Counters();
    counters_[0]->setText(tr("Available: %1").arg(c.available));
    counters_[1]->setText(tr("Unavailable: %1").arg(c.unavailable));
    counters_[2]->setText(tr("All: %1").arg(c.all));
    counters_[3]->setText(tr("Checked: %1").arg(c.checked));
    UpdateCommandStates();
}

void CMainFrame::UpdateCommandStates() {
    // Save needs a modified document; Settings needs no busy device, e.g. busy 1 disables it; Demo
    // is shown only for an untitled, unmodified workspace with no devices.
    actions_->fileSave->setEnabled(doc_->IsModified());
    actions_->settings->setEnabled(devices_->Counters().busy == 0);
    actions_->demo->setVisible(doc_->IsUntitled() && !doc_->IsModified() &&
                               devices_->Counters().all == 0);
}

// Slot i is shown only when i is below the recent-list length: with two entries, slots 0 and 1
// read "&1 path" and "&2 path" and the rest are hidden with empty data.
void CMainFrame::UpdateRecentFiles() {
    const QStringList& recent = doc_->RecentFiles();
    for (int i = 0; i < actions_->recentFiles.size(); ++i) {
        QAction* action = actions_->recentFiles[i];
        const bool used = i < recent.size();
        action->setVisible(used);
        action->setData(used ? recent[i] : QString());
        action->setText(used ? QStringLiteral("&%1 %2").arg(i + 1).arg(recent[i]) : QString());
    }
}

// A later request replaces a pending one, so only the newest path opens; the zero timeout lets the
// caller, such as dropEvent, return first.
void CMainFrame::RequestOpen(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    pendingOpen_ = path;
    QTimer::singleShot(0, this, &CMainFrame::TryPendingOpen);
}

// Several timers can be pending; the first to find no modal dialog opens the path and the rest
// find it empty and return.
void CMainFrame::TryPendingOpen() {
    if (pendingOpen_.isEmpty()) {
        return;
    }
    if (QApplication::activeModalWidget() != nullptr) {
        // While any modal dialog is up, the attempt repeats every kModalRetryMs.
        QTimer::singleShot(kModalRetryMs, this, &CMainFrame::TryPendingOpen);
        return;
    }
    // The path is cleared before the open, so a request made while the open shows its own dialog
    // waits as a new pending open.
    const QString path = std::exchange(pendingOpen_, QString());
    doc_->OpenAndRemember(path);
}

void CMainFrame::Activate(const QString& path) {
    // A minimized window is restored before it is raised and activated.
    if (isMinimized()) {
        showNormal();
    }
    raise();
    activateWindow();
    RequestOpen(path);
}

bool CMainFrame::StartDemo() {
    try {
        // The demo fleet is built once and reused; a throwing constructor is logged and reported,
        // and false is returned without touching the workspace.
        if (!demo_) {
            demo_ = std::make_unique<DemoFleet>();
        }
    } catch (const std::exception& e) {
        Log("StartDemo. Failed: %s.", e.what());
        prompts_.Show(this, tr("The demo fleet could not be started."), UserPrompts::Icon::Error,
                      QString::fromLocal8Bit(e.what()));
        return false;
    }
    return doc_->NewOrOpen(demo_->WorkspacePath());
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The splitter is restored on the first show only, when the window has a real height to
    // divide.
    if (!shown_) {
        shown_ = true;
        RestoreSplitter();
    }
}

void CMainFrame::RestoreSplitter() {
    // Activating the layout first gives the splitter its final height before it is read.
    if (layout() != nullptr) {
        layout()->activate();
    }
    // The rows share the height less the two handles between them.
    const int height = splitter_->height() - 2 * splitter_->handleWidth();
    QSettings settings;
    settings.beginGroup(kSettingsGroup);
    // Defaults are a quarter each: a 600 pixel splitter with 5 pixel handles leaves 590, giving
    // rows 147, 147 and 296.
    const int row1 = settings.value(QStringLiteral("SplitterRow1"), height / 4).toInt();
    const int row2 = settings.value(QStringLiteral("SplitterRow2"), height / 4).toInt();
    settings.endGroup();
    // max keeps the log row at zero or more when stored rows exceed the current height.
    splitter_->setSizes({row1, row2, std::max(0, height - row1 - row2)});
}

void CMainFrame::SaveLayout() const {
    if (!shown_) {
        return; // nothing was laid out: keep what the last run stored
    }
    QSettings settings;
    settings.beginGroup(kSettingsGroup);
    settings.setValue(QStringLiteral("Position"), saveGeometry());
    const QList<int> sizes = splitter_->sizes();
    // Only the first two rows are stored; the log row is always derived from the remaining height.
    settings.setValue(QStringLiteral("SplitterRow1"), sizes.value(0));
    settings.setValue(QStringLiteral("SplitterRow2"), sizes.value(1));
    settings.endGroup();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // With a busy device, closing needs a yes to the warning; a no keeps the window open.
    if (engine_.Registry().BusyCount() > 0 &&
        !prompts_.AskYesNo(this,
                           QStringLiteral("Some tasks are active now.\r\n"
                                          "The files currently being downloaded will be "
                                          "corrupted.\r\n\r\n"
                                          "Do you want to terminate active tasks and exit now?"),
                           UserPrompts::Icon::Warning)) {
        event->ignore();
        return;
    }
    // The workspace is released through NewOrOpen with an empty path; false keeps the window open
    // and the layout unsaved.
    if (!doc_->NewOrOpen({})) {
        event->ignore();
        return;
    }
    SaveLayout();
    event->accept();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    // A drag is accepted only when its first URL is a local file, matching what dropEvent can
    // open.
    if (!FirstLocalFile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void CMainFrame::dropEvent(QDropEvent* event) {
    if (OpenDropped(event->mimeData())) {
        event->acceptProposedAction();
    }
}

bool CMainFrame::OpenDropped(const QMimeData* mime) {
    const QString path = FirstLocalFile(mime); // only the first file is used
    if (path.isEmpty()) {
        return false;
    }
    // The open itself is deferred through RequestOpen, so a drop never opens under a modal dialog.
    activateWindow();
    RequestOpen(path);
    return true;
}

} // namespace zlk
