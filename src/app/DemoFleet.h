#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace zlk::devsim {
class DeviceSimulator;
}

namespace zlk {

// The demo fleet: five simulated devices in this process on 127.0.0.1 (two over HTTPS, one of
// them down, so every state shows) and a temporary workspace pointing at them, removed with
// the object. Lets a new user see the console at work with no device at hand.
class DemoFleet {
public:
    // Throws std::runtime_error when the devices or the workspace cannot be made.
    DemoFleet();
    ~DemoFleet();
    DemoFleet(const DemoFleet&) = delete;
    DemoFleet& operator=(const DemoFleet&) = delete;
    DemoFleet(DemoFleet&&) = delete;
    DemoFleet& operator=(DemoFleet&&) = delete;

    [[nodiscard]] const QString& WorkspacePath() const { return workspace_; }
    [[nodiscard]] devsim::DeviceSimulator& Simulator() const { return *simulator_; }

private:
    QTemporaryDir folder_;
    std::unique_ptr<devsim::DeviceSimulator> simulator_;
    QString workspace_;
};

} // namespace zlk
