#include "app/DemoFleet.h"

#include "devsim/DemoDevices.h"
#include "devsim/DeviceSimulator.h"
#include "devsim/WorkspaceFile.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

namespace zlk {

// The companion's five demo devices, with the last one down so that every state shows.
DemoFleet::DemoFleet()
    : folder_(QDir::temp().filePath(QStringLiteral("zlk-demo-XXXXXX"))),
      simulator_(std::make_unique<devsim::DeviceSimulator>()) {
    if (!folder_.isValid()) {
        throw std::runtime_error("cannot create a temporary folder for the demo");
    }
    devsim::AddDemoDevices(*simulator_, true);
    workspace_ = folder_.filePath(QStringLiteral("demo.zlk"));
    devsim::WriteWorkspaceFile(*simulator_, QFile::encodeName(workspace_).toStdString());
}

DemoFleet::~DemoFleet() = default;

} // namespace zlk
