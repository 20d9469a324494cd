/*
 * Gives each test a DeviceRegistry over a recording event sink and a ScriptedProtocol that notes
 * its calls on that same sink, with settings whose check period no test outlasts. Start may be
 * called again from a test to rebuild the registry with other poll settings. The helpers read a
 * device's state, wait against a deadline for a state or for a count of Finished events, and run
 * an operation on a held board.
 */
#pragma once

// A registry wired to a recording event sink and a scripted protocol, with a small
// vocabulary for the worker and registry tests.

#include "ScriptedProtocol.h"
#include "engine/DeviceRegistry.h"
#include "support/RecordingEngineEvents.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <thread>

namespace zlk {

// Found by gtest through argument-dependent lookup because it sits in the namespace of
// DeviceFields, so failure messages show every field.
inline void PrintTo(const DeviceFields& f, std::ostream* out) {
    *out << "{name:" << f.name << " group:" << f.group << " address:" << f.address
         << " secure:" << f.secure << " port:" << f.port << " sport:" << f.sport
         << " username:" << f.username << " password:" << f.password << " sel:" << f.sel
         << " descr:[" << f.descr << "] sendmail:" << f.sendmail << "}";
}

} // namespace zlk

namespace zlk::test {

// Fixed ports and credentials, so tests differ only by name and address; the other fields keep
// their defaults.
inline DeviceFields Device(const std::string& name, const std::string& address = "127.0.0.1") {
    DeviceFields fields;
    fields.name = name;
    fields.address = address;
    fields.port = "80";
    fields.sport = "443";
    fields.username = "admin";
    fields.password = "secret";
    return fields;
}

class EngineFixture : public ::testing::Test {
protected:
    using Kind = EngineEvent::Kind;

    // A check period far beyond any test: polls happen only when a test causes them.
    static constexpr int kNoTimedPolls = 100000;

    EngineFixture() { Start(kNoTimedPolls); }

    void Start(int pingTimeout, int unsuccessfulPolls = 3) {
        // The old registry is destroyed before the new one is built, so two registries never drive
        // the same protocol and event sink at once.
        registry.reset();
        AppSettings initial;
        initial.pingTimeout = pingTimeout;
        initial.unsuccessfulPolls = unsuccessfulPolls;
        initial.backupFolder = backupFolder;
        settings = std::make_shared<SharedSettings>(initial);
        registry = std::make_unique<DeviceRegistry>(events, protocol, settings);
    }

    int Add(const DeviceFields& fields) { return registry->AddBoard(fields); }
    int Add(const std::string& name) { return Add(Device(name)); }

    DeviceState State(int devid) {
        LockedDevice board = registry->GetBoard(devid);
        // An unregistered devid gives Unknown rather than failing.
        return board ? board->State() : DeviceState::Unknown;
    }
    bool WaitState(int devid, DeviceState state,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (State(devid) != state) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Waits for the first poll to make the device Available.
    int AddAvailable(const DeviceFields& fields) {
        int devid = Add(fields);
        // EXPECT rather than ASSERT, since a fatal gtest assertion cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(WaitState(devid, DeviceState::Available));
        return devid;
    }
    bool WaitFinished(int devid, std::size_t count = 1) {
        return events->WaitForCount(Kind::Finished, count, devid);
    }
    template <class Operation> void Request(int devid, Operation operation) {
        LockedDevice board = registry->GetBoard(devid);
        // A fatal failure here returns only from this helper; the calling test goes on.
        ASSERT_TRUE(board);
        operation(*board);
    }

    // Copied into the settings at each Start, so a test must set it before calling Start again for
    // it to take effect.
    std::string backupFolder;
    std::shared_ptr<RecordingEngineEvents> events = std::make_shared<RecordingEngineEvents>();
    std::shared_ptr<ScriptedProtocol> protocol = std::make_shared<ScriptedProtocol>(events);
    std::shared_ptr<SharedSettings> settings;
    // Declared last so it is destroyed first, while the protocol, events and settings it uses
    // still exist.
    std::unique_ptr<DeviceRegistry> registry;
};

} // namespace zlk::test
