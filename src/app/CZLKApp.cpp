/*
 * Drives the console process: parses the command line, then in Run starts the log and identity and
 * defers to an already running instance. Otherwise it builds the event queue, prompts, engine and
 * main window and opens the command-line workspace or the demo. Exit, reached after the event loop
 * and again from the destructor, waits for workers, writes settings back and releases objects,
 * frame before engine.
 */
#include "app/CZLKApp.h"

#include "app/CMainFrame.h"
#include "app/CZLKDoc.h"
#include "app/ConsoleEngine.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "log/LogManager.h"
#include "models/EngineEventQueue.h"
#include "models/LogPaneModel.h"
#include "settings/SettingsStore.h"
#include "settings/StandardFolders.h"
#include "ui/UserPrompts.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <chrono>

namespace zlk {

// Arguments are read in order: the first non-option becomes the workspace and a lone "-" counts as
// one; a later error replaces an earlier one, and flags stay set even with an error. Example:
// "a.zlk b.zlk" gives workspace a.zlk and the error "one workspace file at most".
ConsoleCommandLine ConsoleCommandLine::Parse(const QStringList& arguments) {
    ConsoleCommandLine line;
    for (const QString& argument : arguments) {
        if (argument == QStringLiteral("--demo")) {
            line.demo = true;
        } else if (argument == QStringLiteral("--version")) {
            line.version = true;
        } else if (argument == QStringLiteral("--help") || argument == QStringLiteral("-h")) {
            line.help = true;
        } else if (argument.startsWith('-') && argument.size() > 1) {
            line.error = QStringLiteral("unknown option '%1'").arg(argument);
        } else if (line.workspace.isEmpty()) {
            line.workspace = argument;
        } else {
            line.error = QStringLiteral("one workspace file at most");
        }
    }
    return line;
}

CZLKApp::CZLKApp() = default;

// Harmless after Run: Exit clears or releases log_, so this second call returns at once.
CZLKApp::~CZLKApp() {
    Exit();
}

void CZLKApp::SetIdentity() {
    QApplication::setOrganizationName(QString::fromLatin1(kSettingsOrganization));
    QApplication::setApplicationName(QString::fromLatin1(kSettingsApplication));
    QApplication::setApplicationDisplayName(QStringLiteral("ZLK"));
}

void CZLKApp::StartLog() {
    log_ = std::make_unique<LogManager>(LogFolder() + "zlk.log");
    InstallLogManager(log_.get());
}

int CZLKApp::Run(const ConsoleCommandLine& commandLine) {
    // The log starts first so that every later step, the single-instance check included, can log.
    StartLog();
    SetIdentity();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/zlk.svg")));

    instance_ = std::make_unique<SingleInstance>();
    // A second instance passes its workspace to the first and ends with status 0 without building
    // a window.
    if (!instance_->TryBecomeFirst()) {
        if (!SingleInstance::HandOver(commandLine.workspace)) {
            Log("InitInstance. The first instance did not take the hand-over.");
        }
        Log("\nError: An instance of application is already running.\n\n");
        return 0;
    }

    events_ = EngineEventQueue::Create();
    prompts_ = std::make_unique<QtPrompts>();
    engine_ = std::make_unique<ConsoleEngine>(events_); // reads the settings
    // The frame takes references to the engine, queue and prompts, which are created before it and
    // destroyed after it in Exit.
    frame_ = std::make_unique<CMainFrame>(*engine_, *events_, *prompts_);
    QObject::connect(instance_.get(), &SingleInstance::activationRequested, frame_.get(),
                     &CMainFrame::Activate);

    termination_ = std::make_unique<TerminationSignals>();
    // A termination signal only quits the event loop, so shutdown still goes through the normal
    // Exit path.
    QObject::connect(termination_.get(), &TerminationSignals::terminationRequested, [] {
        Log("InitInstance. Termination requested.");
        QApplication::quit();
    });
    frame_->show();
    frame_->LogPane().AddNow(QStringLiteral("Ready"), 0);
    frame_->setWindowTitle(frame_->Doc().Title());
    Log("InitInstance. Ready.");
    // A command-line workspace is made absolute and opened through the deferred RequestOpen;
    // --demo is used only without a workspace.
    if (!commandLine.workspace.isEmpty()) {
        Log("OpenDocumentFile: %s", commandLine.workspace.toLocal8Bit().constData());
        frame_->RequestOpen(QFileInfo(commandLine.workspace).absoluteFilePath());
    } else if (commandLine.demo) {
        frame_->StartDemo();
    }
    const int status = QApplication::exec();
    Exit();
    return status;
}

void CZLKApp::Exit() {
    // A null log means Exit already ran.
    if (!log_) {
        return;
    }
    if (frame_) {
        frame_->hide(); // waiting for workers happens with the window gone
    }
    std::size_t running = 0;
    if (engine_) {
        // Workers are given up to 5 seconds; the count still running decides below whether the log
        // may be closed.
        running = engine_->WaitForAbandonedWorkers(std::chrono::seconds(5));
        engine_->Store().WriteIfRead(engine_->Settings().Snapshot());
    }
    Log("ExitInstance. Exit.");
    frame_.reset();
    engine_.reset(); // unloads what is left, stops the mail thread, closes the HTTP session
    events_.reset();
    prompts_.reset();
    instance_.reset();
    termination_.reset();
    // With workers still running the log is neither uninstalled nor deleted, so their later log
    // calls still have somewhere to go.
    if (running > 0) {
        // A worker that never ended may still log: its log stays until the process ends.
        static_cast<void>(log_.release());
        return;
    }
    InstallLogManager(nullptr);
    log_.reset();
}

} // namespace zlk
