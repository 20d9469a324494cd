#pragma once

#include "engine/DeviceTypes.h"

#include <cstdint>
#include <string>

namespace zlk {

// How a worker ended a request it had taken from the queue.
struct RequestReport {
    int devid = 0;
    std::uint64_t generation = 0; // of the device list (DeviceRegistry::Generation)
    DeviceAction action = DeviceAction::None;
    // The request's own result, false also for a request the device ended itself: tell the
    // cases apart by `outcome`, never by `info`.
    bool result = false;
    // Interrupted whenever the worker was stopped; otherwise the last exchange's outcome
    // (Done for a refresh, Failed for a firmware update skipped for its backup).
    ExchangeOutcome outcome = ExchangeOutcome::Failed;
    std::string info;    // the last message of the exchange, for the user
    long statusCode = 0; // the HTTP status of the last answer (names an Unconfirmed one)
};

// Levels of a log pane line.
enum class LogPaneKind : int { Info = 0, Warning = 1, Error = 2 };

// How the engine reports to the console or the companion. The engine holds it through a
// std::shared_ptr, and so does every worker, also one that outlives its device: the
// implementation must stay callable until the last worker has ended.
//
// Except DeviceChangedNow, every call may come from any thread at any time, concurrently;
// an implementation must not block for long (it posts to its own thread) and must never
// call back into the registry from these calls.
//
// Identifiers restart at 0 after DeviceRegistry::Unload, so every posted event that names a
// device carries the generation of the device list it came from (DeviceRegistry::Generation):
// a receiver drops events whose generation is not the current one, so that an event of an
// unloaded device never reaches the device that reuses its identifier.
class EngineEvents {
public:
    virtual ~EngineEvents() = default;

    // A device's fields changed; `mask` says which (ChangeMask). Posted: the handler runs
    // later on the user-interface thread. Exactly ChangeMask::kMailRequest asks for the
    // device's report mail.
    virtual void DeviceChanged(int devid, unsigned mask, std::uint64_t generation) = 0;

    // The same, synchronously: called on the user-interface thread with the registry lock
    // held (the handler may look the device up again; the lock is recursive). Always of the
    // current generation.
    virtual void DeviceChangedNow(int devid, unsigned mask) = 0;

    // A line for the log pane.
    virtual void AddLogPaneLine(const std::string& text, LogPaneKind kind) = 0;

    // A worker ended a request it had taken from the queue (refresh included). A firmware
    // update with a backup first reports the backup (action BackupDownload) before it.
    virtual void RequestFinished(const RequestReport& /*report*/) {}

    // Progress of an upload or a download, at most a few times a second per device.
    virtual void TransferProgress(int /*devid*/, std::uint64_t /*generation*/,
                                  DeviceAction /*action*/, const std::string& /*file*/,
                                  std::uint64_t /*bytesDone*/, std::uint64_t /*bytesTotal*/) {}

    // A device became busy (a request other than a refresh started) or idle again. Every
    // busy event is followed by exactly one idle event of the same device, also when the
    // request is interrupted; DeviceRegistry::BusyCount counts the devices in between.
    virtual void BusyChanged(int /*devid*/, std::uint64_t /*generation*/, bool /*busy*/) {}
};

} // namespace zlk
