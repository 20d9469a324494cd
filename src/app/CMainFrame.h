#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <memory>

class QLabel;
class QMimeData;
class QSplitter;

namespace zlk {

class CBoardsView;
class CDevicePane;
class CFilesView;
class CLogView;
class CRibbon;
class CZLKDoc;
class CommandRules;
class ConsoleActions;
class ConsoleEngine;
class DemoFleet;
class DeviceCommands;
class DeviceListModel;
class EngineEventQueue;
class LogPaneModel;
class SettingsCommand;
class UserPrompts;

// The console's main window: the ribbon, three stacked panes (files to upload, devices, log)
// in a vertical splitter, and a status bar with the device counters. It owns the device list
// and log pane models and feeds them from `events`, owns the workspace document, and remembers
// its placement and pane heights in "MainFrame" ("Position", "SplitterRow1", "SplitterRow2").
//
// The engine, the event queue and the prompts must outlive the window. GUI thread only.
class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    CMainFrame(ConsoleEngine& engine, EngineEventQueue& events, UserPrompts& prompts,
               QWidget* parent = nullptr);
    ~CMainFrame() override;
    Q_DISABLE_COPY_MOVE(CMainFrame)

    static constexpr const char* kSettingsGroup = "MainFrame";

    [[nodiscard]] CZLKDoc& Doc() const { return *doc_; }
    [[nodiscard]] ConsoleActions& Actions() const { return *actions_; }
    [[nodiscard]] CRibbon* Ribbon() const { return ribbon_; }
    [[nodiscard]] QSplitter* Splitter() const { return splitter_; }
    [[nodiscard]] CFilesView* FilesView() const { return filesView_; }
    [[nodiscard]] CBoardsView* BoardsView() const { return boardsView_; }
    [[nodiscard]] CDevicePane* DevicePane() const { return devicePane_; }
    [[nodiscard]] CLogView* LogView() const { return logView_; }
    [[nodiscard]] DeviceListModel& Devices() const { return *devices_; }
    [[nodiscard]] LogPaneModel& LogPane() const { return *logPane_; }
    [[nodiscard]] CommandRules& Rules() const { return *rules_; }
    [[nodiscard]] DeviceCommands& DeviceCmds() const { return *deviceCommands_; }
    // "Available: %u", "Unavailable: %u", "All: %u", "Checked: %u", left to right.
    [[nodiscard]] QStringList CounterTexts() const;

    // Opens `path` (and remembers it in the recent-file list) as soon as no modal dialog is
    // up: a drop or a hand-over never opens a workspace under a question the user is answering.
    void RequestOpen(const QString& path);
    // Files dropped on the window: the first local file is opened (RequestOpen), the others
    // are ignored. False when there is none.
    bool OpenDropped(const QMimeData* mime);
    // A second instance started: bring the window to the front, then open its file, if any.
    void Activate(const QString& path);
    // Starts the simulated fleet (once) and opens its workspace. False when it could not.
    bool StartDemo();
    [[nodiscard]] DemoFleet* Demo() const { return demo_.get(); }
    [[nodiscard]] SettingsCommand& Settings() const { return *settingsCommand_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildPanes();
    void BuildStatusBar();
    void BuildDeviceCommands();
    void ConnectCommands();
    void RestoreSplitter();
    void SaveLayout() const;
    void TryPendingOpen();
    void UpdateCounters();
    void UpdateCommandStates();
    void UpdateRecentFiles();

    ConsoleEngine& engine_;
    EngineEventQueue& events_;
    UserPrompts& prompts_;
    DeviceListModel* devices_ = nullptr;
    LogPaneModel* logPane_ = nullptr;
    ConsoleActions* actions_ = nullptr;
    CRibbon* ribbon_ = nullptr;
    CZLKDoc* doc_ = nullptr;
    QSplitter* splitter_ = nullptr;
    CFilesView* filesView_ = nullptr;
    CBoardsView* boardsView_ = nullptr;
    CDevicePane* devicePane_ = nullptr;
    CLogView* logView_ = nullptr;
    CommandRules* rules_ = nullptr;
    DeviceCommands* deviceCommands_ = nullptr;
    SettingsCommand* settingsCommand_ = nullptr;
    QList<QLabel*> counters_;
    std::unique_ptr<DemoFleet> demo_;
    QString pendingOpen_;
    bool shown_ = false;
};

} // namespace zlk
