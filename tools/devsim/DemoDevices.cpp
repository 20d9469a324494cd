/*
 * Registers a fixed fleet of five demo devices in one loop, each with a 3-second reboot and its
 * name reused as its host name, and can switch the last one off.
 */
#include "devsim/DemoDevices.h"

#include "devsim/DeviceSimulator.h"

#include <chrono>
#include <iterator>

namespace zlk::devsim {

void AddDemoDevices(DeviceSimulator& simulator, bool lastDown) {
    struct Demo {
        const char* name;
        bool secure;
        const char* product;
        const char* version;
        StatusFormat format;
    };
    const Demo devices[] = {
        {"hq-pbx", true, "PBX-500", "5.3.12b", StatusFormat::DollarSeparated},
        {"branch-pbx", false, "PBX-100", "5.2.4", StatusFormat::DollarSeparated},
        {"fxs-gateway", false, "FXS-GW", "4.1.8", StatusFormat::SoftwareVersion},
        {"e1-gateway", true, "E1-GW", "4.1.8", StatusFormat::DollarSeparated},
        {"lab-pbx", false, "PBX-100", "5.3.0", StatusFormat::SoftwareVersion},
    };
    for (const Demo& d : devices) {
        DeviceConfig config;
        config.name = d.name;
        config.secure = d.secure;
        config.productName = d.product;
        config.softwareVersion = d.version;
        config.statusFormat = d.format;
        config.hostName = d.name;
        config.rebootDuration = std::chrono::milliseconds(3000);
        const std::size_t index = simulator.AddDevice(config);
        // The address comparison picks out the last array entry. The index comes from AddDevice
        // because the simulator may already hold other devices. The behaviour set here is a
        // default one with only down switched on.
        if (lastDown && &d == &devices[std::size(devices) - 1]) {
            DeviceBehaviour behaviour;
            behaviour.down = true;
            simulator.SetBehaviour(index, behaviour);
        }
    }
}

} // namespace zlk::devsim
