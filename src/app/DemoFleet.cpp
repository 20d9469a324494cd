#include "app/DemoFleet.h"

#include "devsim/DeviceSimulator.h"
#include "devsim/WorkspaceFile.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

namespace zlk {

// The same five devices as the companion's demo, so both show the same fleet.
DemoFleet::DemoFleet()
    : folder_(QDir::temp().filePath(QStringLiteral("zlk-demo-XXXXXX"))),
      simulator_(std::make_unique<devsim::DeviceSimulator>()) {
    if (!folder_.isValid()) {
        throw std::runtime_error("cannot create a temporary folder for the demo");
    }
    struct Demo {
        const char* name;
        const char* product;
        const char* version;
        devsim::StatusFormat format;
        bool secure;
        bool down;
    };
    const Demo devices[] = {
        {"hq-pbx", "PBX-500", "5.3.12b", devsim::StatusFormat::DollarSeparated, true, false},
        {"branch-pbx", "PBX-100", "5.2.4", devsim::StatusFormat::DollarSeparated, false, false},
        {"fxs-gateway", "FXS-GW", "4.1.8", devsim::StatusFormat::SoftwareVersion, false, false},
        {"e1-gateway", "E1-GW", "4.1.8", devsim::StatusFormat::DollarSeparated, true, false},
        {"lab-pbx", "PBX-100", "5.3.0", devsim::StatusFormat::SoftwareVersion, false, true},
    };
    for (const Demo& d : devices) {
        devsim::DeviceConfig config;
        config.name = d.name;
        config.secure = d.secure;
        config.productName = d.product;
        config.softwareVersion = d.version;
        config.statusFormat = d.format;
        config.hostName = d.name;
        config.rebootDuration = std::chrono::milliseconds(3000);
        const std::size_t index = simulator_->AddDevice(config);
        if (d.down) {
            devsim::DeviceBehaviour behaviour;
            behaviour.down = true;
            simulator_->SetBehaviour(index, behaviour);
        }
    }
    workspace_ = folder_.filePath(QStringLiteral("demo.zlk"));
    devsim::WriteWorkspaceFile(*simulator_, QFile::encodeName(workspace_).toStdString());
}

DemoFleet::~DemoFleet() = default;

} // namespace zlk
