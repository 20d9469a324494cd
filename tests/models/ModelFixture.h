/*
 * Provides the fixture shared by the model tests. It builds a registry from the event queue, the
 * scripted protocol and the settings, attaches a device list model and a log pane model with their
 * sort proxies to the queue, and puts all four under testers. Until turns the event loop so that
 * queued events get drained. WaitShown and AddShown use it to wait until a device's state has
 * reached both the registry and the model.
 */
#pragma once

// A registry whose events reach the console models through the event queue, driven by the
// scripted protocol (no network), with every model and proxy under QAbstractItemModelTester.

#include "engine/DeviceRegistry.h"
#include "engine/ScriptedProtocol.h"
#include "models/DeviceListModel.h"
#include "models/DeviceSortProxy.h"
#include "models/EngineEventQueue.h"
#include "models/LogPaneModel.h"
#include "models/LogPaneSortProxy.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace zlk::test {

// Fields for a test device on the loopback address; only the name and the group vary between
// calls.
inline DeviceFields Device(const std::string& name, const std::string& group = "") {
    DeviceFields fields;
    fields.name = name;
    fields.group = group;
    fields.address = "127.0.0.1";
    fields.port = "80";
    fields.sport = "443";
    fields.username = "admin";
    fields.password = "secret";
    return fields;
}

// Turns the GUI thread's event loop (which drains the queue) until `done` holds.
inline bool Until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // Returns false once the limit has passed. Because done is checked first, a condition that
    // already holds returns true without turning the loop.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents();
        // The short sleep keeps the loop from spinning while other threads are working.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ModelFixture : public ::testing::Test {
protected:
    using Mode = QAbstractItemModelTester::FailureReportingMode;

    // queue and protocol are ready here because their default member initializers run before this
    // body. The registry needs both of them, plus the settings built just before it.
    ModelFixture() {
        AppSettings initial;
        initial.pingTimeout = 100000; // polls only when a test causes them
        settings = std::make_shared<SharedSettings>(initial);
        registry = std::make_unique<DeviceRegistry>(queue, protocol, settings);
        devices = std::make_unique<DeviceListModel>(*registry);
        proxy.setSourceModel(devices.get());
        log = std::make_unique<LogPaneModel>();
        logProxy.setSourceModel(log.get());
        queue->Attach(devices.get(), log.get());
        // In Warning mode each tester reports a broken model contract as a logged warning, and the
        // test main turns that warning into a test failure.
        testers.push_back(std::make_unique<QAbstractItemModelTester>(devices.get(), Mode::Warning));
        testers.push_back(std::make_unique<QAbstractItemModelTester>(&proxy, Mode::Warning));
        testers.push_back(std::make_unique<QAbstractItemModelTester>(log.get(), Mode::Warning));
        testers.push_back(std::make_unique<QAbstractItemModelTester>(&logProxy, Mode::Warning));
    }
    ~ModelFixture() override {
        // Detaching first keeps queued events from reaching the models while they are torn down.
        // The testers go before the registry, and the remaining members are destroyed after this
        // body in reverse order of declaration.
        queue->Detach();
        testers.clear();
        registry.reset();
    }

    DeviceState State(int devid) {
        LockedDevice board = registry->GetBoard(devid);
        // A device the registry no longer has reads as Unknown.
        return board ? board->State() : DeviceState::Unknown;
    }
    // Waits until the device is in `state` and the model has drained what led there.
    bool WaitShown(int devid, DeviceState state) {
        return Until([&] {
            const int row = devices->RowOf(devid);
            // The registry's state alone is not enough: the model must also have a row for the
            // device showing the same state, which happens only after a drain.
            return State(devid) == state && row >= 0 && devices->StateAt(row) == state;
        });
    }
    int AddShown(const DeviceFields& fields, DeviceState state = DeviceState::Available) {
        const int devid = registry->AddBoard(fields);
        // EXPECT rather than ASSERT, so a timeout is reported and the caller still gets the
        // identifier.
        EXPECT_TRUE(WaitShown(devid, state)) << fields.name;
        return devid;
    }
    QString Cell(int devid, int column, int role = Qt::DisplayRole) const {
        return devices->index(devices->RowOf(devid), column).data(role).toString();
    }
    // The Name column's texts in the proxy's order.
    std::vector<std::string> ProxyNames() const {
        std::vector<std::string> names;
        for (int row = 0; row < proxy.rowCount(); ++row) {
            names.push_back(proxy.index(row, 0).data().toString().toStdString());
        }
        return names;
    }

    std::shared_ptr<EngineEventQueue> queue = EngineEventQueue::Create();
    std::shared_ptr<ScriptedProtocol> protocol = std::make_shared<ScriptedProtocol>();
    std::shared_ptr<SharedSettings> settings;
    std::unique_ptr<DeviceRegistry> registry;
    std::unique_ptr<DeviceListModel> devices;
    DeviceSortProxy proxy;
    std::unique_ptr<LogPaneModel> log;
    LogPaneSortProxy logProxy;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
};

} // namespace zlk::test
