#pragma once

// A console as the application builds it, for tests: the event queue, the engine (devices
// polled every second), scripted prompts and the main window, with the settings store of a
// temporary folder. Devices are simulated on 127.0.0.1.

#include "ScriptedPrompts.h"
#include "app/CMainFrame.h"
#include "app/CZLKApp.h"
#include "app/CZLKDoc.h"
#include "app/ConsoleEngine.h"
#include "devsim/DeviceSimulator.h"
#include "devsim/WorkspaceFile.h"
#include "engine/DeviceRegistry.h"
#include "models/DeviceListModel.h"
#include "models/EngineEventQueue.h"
#include "models/LogPaneModel.h"
#include "support/TempDir.h"

#include <QSettings>
#include <QTest>
#include <memory>

namespace zlk::test {

// The settings store of every test in the program goes to a fresh folder.
inline void UseTemporarySettings(const TempDir& dir) {
    CZLKApp::SetIdentity();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(dir / "config"));
    QSettings().clear();
}

inline AppSettings FastPolling() {
    AppSettings settings;
    settings.pingTimeout = 1; // below the stored minimum on purpose: tests need quick polls
    settings.requestTimeout = 5;
    settings.unsuccessfulPolls = 1;
    return settings;
}

struct Console {
    explicit Console(const AppSettings& settings = FastPolling())
        : events(EngineEventQueue::Create()),
          engine(std::make_unique<ConsoleEngine>(events, settings)),
          frame(std::make_unique<CMainFrame>(*engine, *events, prompts)) {}
    ~Console() {
        frame.reset();
        engine.reset();
    }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Writes the simulated devices to the workspace `path` and opens it, as File > Open would.
    [[nodiscard]] bool OpenFleet(const devsim::DeviceSimulator& simulator,
                                 const std::string& path) const {
        devsim::WriteWorkspaceFile(simulator, path);
        return frame->Doc().NewOrOpen(QString::fromStdString(path));
    }

    DeviceListModel& Devices() const { return frame->Devices(); }
    DeviceRegistry& Registry() const { return engine->Registry(); }

    // The row of the device named `name` in the model, or -1.
    int RowNamed(const QString& name) const {
        for (int row = 0; row < Devices().rowCount(); ++row) {
            if (Devices().index(row, DeviceListModel::NameColumn).data() == name) {
                return row;
            }
        }
        return -1;
    }
    QString Cell(const QString& name, int column) const {
        const int row = RowNamed(name);
        return row < 0 ? QString() : Devices().index(row, column).data().toString();
    }
    int State(const QString& name) const {
        const int row = RowNamed(name);
        return row < 0 ? -1 : Devices().index(row, 0).data(DeviceListModel::StateRole).toInt();
    }

    ScriptedPrompts prompts;
    std::shared_ptr<EngineEventQueue> events;
    std::unique_ptr<ConsoleEngine> engine;
    std::unique_ptr<CMainFrame> frame;
};

// The log pane's Description column, in arrival order.
inline QStringList LogLines(const LogPaneModel& log) {
    QStringList lines;
    for (int row = 0; row < log.rowCount(); ++row) {
        lines.append(log.index(row, LogPaneModel::DescriptionColumn).data().toString());
    }
    return lines;
}

} // namespace zlk::test
