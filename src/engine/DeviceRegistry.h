#pragma once

#include "engine/AppSettings.h"
#include "engine/DeviceProtocol.h"
#include "engine/EngineEvents.h"
#include "engine/TavrelBoard.h"
#include "log/ThreadSafety.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zlk {

class FirstPollGate;

// A device found by DeviceRegistry::GetBoard, with the registry lock held until this object
// is destroyed or Release()d. The device cannot be destroyed meanwhile. Release the lock
// before showing anything to the user.
class LockedDevice {
public:
    LockedDevice() = default;
    LockedDevice(std::unique_lock<RecursiveMutex> lock, TavrelBoard* board)
        : lock_(std::move(lock)), board_(board) {}

    explicit operator bool() const { return board_ != nullptr; }
    TavrelBoard* operator->() const { return board_; }
    TavrelBoard& operator*() const { return *board_; }
    [[nodiscard]] TavrelBoard* get() const { return board_; }
    void Release() {
        board_ = nullptr;
        if (lock_.owns_lock()) {
            lock_.unlock();
        }
    }

private:
    std::unique_lock<RecursiveMutex> lock_;
    TavrelBoard* board_ = nullptr;
};

// The devices of the loaded device list, keyed by identifier (0, 1, 2, ... in creation
// order, restarting at 0 after Unload), and the one recursive lock that guards the map,
// the devices' user fields and their lifetime.
//
// Created by the application (or a test); AddBoard, EditBoard, DeleteBoard(s) and Unload are
// meant for one thread, the user-interface thread: the one that created the registry, or the
// one named by SetOwnerThread. Called from any other thread they log the fault and abort the
// process, rather than race the device list. GetBoard, Lock, Devids, Size and the counters
// may be used from any thread. Workers never take the registry lock. The events, protocol and
// settings are shared with every worker and must stay usable until WaitForAbandonedWorkers
// returns (the destructor calls it).
class DeviceRegistry {
public:
    // How long one device's destruction waits for its worker before abandoning it.
    static constexpr std::chrono::milliseconds kStopWait{50};

    DeviceRegistry(std::shared_ptr<EngineEvents> events, std::shared_ptr<DeviceProtocol> protocol,
                   std::shared_ptr<SharedSettings> settings);
    // Unloads, then waits up to kExitWait for abandoned workers.
    ~DeviceRegistry();
    DeviceRegistry(const DeviceRegistry&) = delete;
    DeviceRegistry& operator=(const DeviceRegistry&) = delete;

    static constexpr std::chrono::milliseconds kExitWait{5000};

    // Creates, registers and starts a device; returns its identifier. Its row is announced
    // (DeviceChangedNow, ChangeMask::kNewDevice) before its worker starts polling.
    int AddBoard(const DeviceFields& fields);
    // Changes every field but `sel`; restarts the worker (state Unknown in between) when the
    // address, the secure flag, the port in effect, the user name or the password change,
    // waiting at most kStopWait for the old worker (one that does not end by then is abandoned
    // and ends on its own); moves the backup folder on a rename. False when `devid` is unknown.
    bool EditBoard(int devid, const DeviceFields& fields);
    // Destroys the device, waiting at most kStopWait for its worker; with `deleteBackups`
    // also deletes the device's own folder inside the backup folder. False when unknown.
    bool DeleteBoard(int devid, bool deleteBackups);
    // DeleteBoard for many devices at once: their workers are stopped together and waited for
    // once (at most kStopWait in all), so a large selection goes away without a wait per
    // device. Unknown identifiers are logged and skipped. Returns how many were deleted.
    std::size_t DeleteBoards(const std::vector<int>& devids, bool deleteBackups);
    // The device with the registry lock held, or an empty LockedDevice (lock not held).
    LockedDevice GetBoard(int devid);
    // Destroys every device (their workers are stopped together, each waited for at most
    // kStopWait) and restarts identifiers at 0.
    void Unload();

    // While it lives, devices added start their workers at once but hold their first polls
    // until it ends, so that loading thousands of devices does not compete for the processor
    // with their polls; every device is then polled as soon as the load is done. One at a
    // time, on the user-interface thread.
    class LoadScope {
    public:
        explicit LoadScope(DeviceRegistry& registry);
        ~LoadScope();
        LoadScope(const LoadScope&) = delete;
        LoadScope& operator=(const LoadScope&) = delete;

    private:
        DeviceRegistry& registry_;
    };
    // Waits until `limit` for workers that were abandoned by a destruction to end (they
    // end within about a second of their stop). Returns how many are still running.
    std::size_t WaitForAbandonedWorkers(std::chrono::milliseconds limit);

    // The registry lock, for walks over several devices.
    [[nodiscard]] std::unique_lock<RecursiveMutex> Lock() const {
        return std::unique_lock<RecursiveMutex>(mutex_);
    }
    // Hands the user-interface thread role to `owner` (an application that creates the
    // registry before its event loop runs on another thread).
    void SetOwnerThread(std::thread::id owner) { owner_.store(owner); }
    // Identifiers in ascending order (creation order).
    [[nodiscard]] std::vector<int> Devids() const;
    [[nodiscard]] std::size_t Size() const;
    [[nodiscard]] const std::shared_ptr<SharedSettings>& Settings() const { return settings_; }
    // The device list's generation, carried by every posted event: 1 at first, one more after
    // each Unload.
    [[nodiscard]] std::uint64_t Generation() const { return generation_.load(); }
    // Devices of this generation that are busy now (EngineEvents::BusyChanged).
    [[nodiscard]] std::size_t BusyCount() const {
        RecursiveMutexLock lock(mutex_);
        return busyCount_->load();
    }

private:
    using BoardMap = std::map<int, std::unique_ptr<TavrelBoard>>;
    // Aborts (after a log line) when called off the owner thread.
    void CheckOwnerThread(const char* operation) const;
    [[nodiscard]] TavrelBoard* Find(int devid) const ZLK_REQUIRES(mutex_);
    [[nodiscard]] std::vector<int> DevidsLocked() const ZLK_REQUIRES(mutex_);
    void DestroyBoards(const std::vector<int>& devids) ZLK_REQUIRES(mutex_);
    // Keeps a worker that did not end in time until it does.
    void Abandon(TavrelBoard& board);
    void MoveBackupFolder(int devid, const std::string& oldName, const std::string& newName);
    void DeleteBackupFolder(int devid, const std::string& name);
    void ReapAbandoned();

    std::shared_ptr<EngineEvents> events_;
    std::shared_ptr<DeviceProtocol> protocol_;
    std::shared_ptr<SharedSettings> settings_;
    std::atomic<std::thread::id> owner_;

    mutable RecursiveMutex mutex_;
    BoardMap boards_ ZLK_GUARDED_BY(mutex_);
    int nextDevid_ ZLK_GUARDED_BY(mutex_) = 0;
    std::shared_ptr<FirstPollGate> loadGate_;  // while a LoadScope lives; user-interface thread
    std::atomic<std::uint64_t> generation_{1}; // written on the user-interface thread
    // Replaced by Unload: workers of the old list count down the old counter.
    std::shared_ptr<std::atomic<std::size_t>>
        busyCount_ ZLK_GUARDED_BY(mutex_) = std::make_shared<std::atomic<std::size_t>>(0);

    struct Abandoned {
        std::shared_ptr<WorkerRun> run;
        std::thread thread;
    };
    Mutex abandonedMutex_;
    std::vector<Abandoned> abandoned_ ZLK_GUARDED_BY(abandonedMutex_);
};

} // namespace zlk
