/*
 * Keeps the map from identifier to TavrelBoard and manages each device's worker through add, edit,
 * delete and unload. Changes are allowed only on the owner thread, which is checked with an abort,
 * and run under the recursive mutex. Readers use GetBoard, which hands the held lock to the
 * caller. A worker that does not stop within kStopWait moves to the abandoned list together with
 * its run state and thread. It is joined once it ends, on a later AddBoard or in the destructor's
 * wait. Unload bumps the generation and replaces the busy counter, so workers of the old list
 * cannot touch the new list's counts.
 */
#include "engine/DeviceRegistry.h"

#include "engine/BackupFolders.h"
#include "engine/DeviceCore.h"
#include "log/LogManager.h"

#include <cstdio>
#include <cstdlib>
#include <set>

namespace zlk {

DeviceRegistry::DeviceRegistry(std::shared_ptr<EngineEvents> events,
                               std::shared_ptr<DeviceProtocol> protocol,
                               std::shared_ptr<SharedSettings> settings)
    : events_(std::move(events)), protocol_(std::move(protocol)), settings_(std::move(settings)),
      owner_(std::this_thread::get_id()) {}

DeviceRegistry::~DeviceRegistry() {
    // Unload checks the owner thread, so the registry must also be destroyed on that thread or the
    // process aborts.
    Unload();
    // Waits up to kExitWait in all. A std::thread that is still joinable when destroyed calls
    // std::terminate, so the ones still running are detached.
    if (WaitForAbandonedWorkers(kExitWait) > 0) {
        // They hold everything they use; only the process exit can end them now.
        MutexLock lock(abandonedMutex_);
        for (Abandoned& worker : abandoned_) {
            worker.thread.detach();
        }
    }
}

void DeviceRegistry::CheckOwnerThread(const char* operation) const {
    // owner_ is atomic because SetOwnerThread may store it from another thread.
    if (std::this_thread::get_id() == owner_.load()) {
        return;
    }
    // Two threads changing the device list would corrupt it; stop before they can.
    Log("%s. Called off the user-interface thread; aborting.", operation);
    std::fprintf(stderr, "DeviceRegistry::%s called off the user-interface thread\n", operation);
    std::abort();
}

int DeviceRegistry::AddBoard(const DeviceFields& fields) {
    CheckOwnerThread("AddBoard");
    // Joins abandoned workers that have ended, so the list does not grow across many edits.
    ReapAbandoned();
    RecursiveMutexLock lock(mutex_);
    // Identifiers only increase and are not reused until Unload resets them to 0.
    const int devid = nextDevid_++;
    // The context captures the current generation, the current busy counter and the load gate. The
    // gate is non-null only while a LoadScope lives, so every device added inside one shares its
    // gate.
    auto core = std::make_shared<DeviceCore>(
        devid, DeviceFields{},
        EngineContext{events_, protocol_, settings_, generation_.load(), busyCount_, loadGate_});
    auto owned = std::unique_ptr<TavrelBoard>(new TavrelBoard(devid, core));
    TavrelBoard& board = *owned;
    boards_.emplace(devid, std::move(owned));

    Log("AddBoard. Adding device: devid:%d. name:%s, ip:%s, port:%s, %s. Send mail: %s", devid,
        fields.name.c_str(), fields.address.c_str(),
        (fields.secure ? fields.sport : fields.port).c_str(),
        fields.secure ? "secure" : "non-secure", fields.sendmail ? "Yes" : "No");
    core->SetFields(fields);
    events_->DeviceChangedNow(devid, ChangeMask::kNewDevice);
    board.StartWorker("AddBoard. Starting thread:");
    return devid;
}

namespace {

bool NeedsRestart(const DeviceFields& current, const DeviceFields& next) {
    // The port in effect is chosen by the new secure flag for both sides. A secure device whose
    // plain port changes from "80" to "81" with the same sport does not restart, though kPort is
    // still reported.
    const std::string& currentPort = next.secure ? current.sport : current.port;
    const std::string& nextPort = next.secure ? next.sport : next.port;
    return current.address != next.address || current.secure != next.secure ||
           currentPort != nextPort || current.username != next.username ||
           current.password != next.password;
}

// The change mask of an edit, without the name (which is handled with its folder).
unsigned FieldChanges(const DeviceFields& current, const DeviceFields& next) {
    unsigned mask = 0;
    auto bit = [&mask](bool changed, unsigned value) {
        if (changed) {
            mask |= value;
        }
    };
    bit(current.group != next.group, ChangeMask::kGroup);
    bit(current.address != next.address, ChangeMask::kAddress);
    bit(current.secure != next.secure, ChangeMask::kSecure);
    bit(current.port != next.port, ChangeMask::kPort);
    bit(current.sport != next.sport, ChangeMask::kSecurePort);
    bit(current.username != next.username, ChangeMask::kUsername);
    bit(current.password != next.password, ChangeMask::kPassword);
    bit(current.descr != next.descr, ChangeMask::kDescription);
    bit(current.sendmail != next.sendmail, ChangeMask::kSendMail | ChangeMask::kName);
    return mask;
}

} // namespace

bool DeviceRegistry::EditBoard(int devid, const DeviceFields& fields) {
    CheckOwnerThread("EditBoard");
    Log("EditBoard. Entering: devid:%d.", devid);
    RecursiveMutexLock lock(mutex_);
    TavrelBoard* board = Find(devid);
    if (board == nullptr) {
        Log("GetBoard. Device not found: devid:%d.", devid);
        Log("EditBoard. Device not found: devid:%d.", devid);
        return false;
    }
    Log("EditBoard. Changing device: devid:%d. name:%s; ip:%s, port:%s; %s.", devid,
        fields.name.c_str(), fields.address.c_str(),
        (fields.secure ? fields.sport : fields.port).c_str(),
        fields.secure ? "secure" : "non-secure");

    DeviceCore& core = board->Core();
    // A copy, because core.SetFields below replaces the fields it is compared against.
    DeviceFields current = core.Fields();
    const bool restart = NeedsRestart(current, fields);
    unsigned mask = 0;
    if (restart) {
        Log("EditBoard. Restart needed. Stopping thread: devid:%d. threadid:%d.", devid,
            board->ThreadId());
        board->RequestStop();
        // If the old worker is not stopped by the deadline, it is abandoned and the new worker
        // starts anyway. The old one ends on its own later.
        if (!board->WaitStopped(std::chrono::steady_clock::now() + kStopWait)) {
            Log("EditBoard. Restart needed. Terminating thread: devid:%d. threadid:%d.", devid,
                board->ThreadId());
            Abandon(*board);
        }
        // The old status text and state belong to the old target, so they are cleared before the
        // new worker reports.
        DeviceStatus status = core.Status();
        status.statusText.clear();
        core.SetStatus(status);
        core.ChangeBoardState(DeviceState::Unknown, StopSignal{});
        mask = ChangeMask::kStateAndStatus;
    }
    if (current.name != fields.name) {
        MoveBackupFolder(devid, current.name, fields.name);
        mask |= ChangeMask::kName;
    }
    mask |= FieldChanges(current, fields);
    DeviceFields next = fields;
    // Selection is not an edited field; the device keeps the selection it had.
    next.sel = current.sel;
    core.SetFields(next);
    // One event carries every change at once, and it is sent before the restarted worker can post
    // anything.
    events_->DeviceChangedNow(devid, mask);
    if (restart) {
        board->StartWorker("EditBoard. Restart needed. Starting thread:");
    }
    return true;
}

void DeviceRegistry::MoveBackupFolder(int devid, const std::string& oldName,
                                      const std::string& newName) {
    // DeviceBackupFolder yields nothing when a name does not give a folder inside the backup
    // folder. Both names must give one, or the move is skipped.
    const std::string backupFolder = settings_->Snapshot().backupFolder;
    auto from = DeviceBackupFolder(backupFolder, oldName);
    auto to = DeviceBackupFolder(backupFolder, newName);
    if (!from || !to) {
        Log("EditBoard. Backup dir move skipped, not a folder inside the backup folder: "
            "devid:%d. from:%s, to:%s.",
            devid, oldName.c_str(), newName.c_str());
        return;
    }
    std::error_code error;
    switch (MoveFolder(*from, *to, error)) {
    case FolderMove::Moved:
        Log("EditBoard. Backup dir moved: devid:%d. dir:%s.", devid, to->c_str());
        break;
    case FolderMove::MovedIntoExisting:
        Log("EditBoard. Backup dir moved to existing dir: devid:%d. dir:%s.", devid, to->c_str());
        break;
    case FolderMove::Failed:
        Log("EditBoard. Move backup dir failed: devid:%d. error:%d, dir:%s.", devid, error.value(),
            to->c_str());
        break;
    }
}

bool DeviceRegistry::DeleteBoard(int devid, bool deleteBackups) {
    // True only when the one identifier was found and deleted.
    return DeleteBoards({devid}, deleteBackups) == 1;
}

std::size_t DeviceRegistry::DeleteBoards(const std::vector<int>& devids, bool deleteBackups) {
    CheckOwnerThread("DeleteBoard");
    RecursiveMutexLock lock(mutex_);
    std::vector<int> found;
    found.reserve(devids.size());
    std::set<int> seen;
    for (int devid : devids) {
        Log("DeleteBoard. Entering: devid:%d.", devid);
        TavrelBoard* board = Find(devid);
        if (board == nullptr) {
            Log("GetBoard. Device not found: devid:%d.", devid);
            Log("DeleteBoard. Device not found: devid:%d.", devid);
            continue;
        }
        // Checked after Find, so an unknown identifier named twice is logged twice, while a known
        // one named twice is deleted once.
        if (!seen.insert(devid).second) {
            continue; // named twice
        }
        Log("DeleteBoard. Device found, deleting: devid:%d.", devid);
        if (deleteBackups) {
            // The backup folder is removed before the worker is stopped, while the device is still
            // registered.
            DeleteBackupFolder(devid, board->Fields().name);
        }
        found.push_back(devid);
    }
    // All found devices are stopped together, so the whole batch waits about kStopWait once.
    DestroyBoards(found);
    return found.size();
}

void DeviceRegistry::DeleteBackupFolder(int devid, const std::string& name) {
    auto folder = DeviceBackupFolder(settings_->Snapshot().backupFolder, name);
    if (!folder) {
        Log("DeleteBoard. Backup dir delete skipped, not a folder inside the backup folder: "
            "devid:%d. name:%s.",
            devid, name.c_str());
        return;
    }
    std::error_code error;
    // remove_all returns the number of entries removed. 0 without an error means there was no
    // folder.
    const std::uintmax_t removed = std::filesystem::remove_all(*folder, error);
    if (error) {
        Log("DeleteBoard. Delete backup dir failed: devid:%d. dir:%s.", devid, folder->c_str());
    } else if (removed == 0) {
        Log("DeleteBoard. No backup dir to delete: devid:%d. dir:%s.", devid, folder->c_str());
    } else {
        Log("DeleteBoard. Backup dir deleted: devid:%d. dir:%s.", devid, folder->c_str());
    }
}

TavrelBoard* DeviceRegistry::Find(int devid) const {
    auto found = boards_.find(devid);
    return found == boards_.end() ? nullptr : found->second.get();
}

LockedDevice DeviceRegistry::GetBoard(int devid) {
    // This lock is moved into the LockedDevice, so the caller holds it until Release or
    // destruction.
    std::unique_lock<RecursiveMutex> held(mutex_); // handed to the caller
    TavrelBoard* board = nullptr;
    {
        // The analysis cannot follow a lock handed to the caller; this second (recursive)
        // hold shows it that the lookup is guarded.
        RecursiveMutexLock lock(mutex_);
        board = Find(devid);
    }
    if (board == nullptr) {
        // Unlocked before returning, so an empty LockedDevice never keeps the registry locked.
        held.unlock();
        Log("GetBoard. Device not found: devid:%d.", devid);
        return {};
    }
    return {std::move(held), board};
}

DeviceRegistry::LoadScope::LoadScope(DeviceRegistry& registry) : registry_(registry) {
    // A fresh gate per scope. AddBoard passes it into each new device's context.
    registry_.loadGate_ = std::make_shared<FirstPollGate>();
}

DeviceRegistry::LoadScope::~LoadScope() {
    // Opening the gate releases the held first polls. Resetting it makes devices added later get
    // no gate.
    registry_.loadGate_->Open();
    registry_.loadGate_.reset();
}

void DeviceRegistry::Unload() {
    CheckOwnerThread("Unload");
    Log("Unload.");
    RecursiveMutexLock lock(mutex_);
    DestroyBoards(DevidsLocked());
    // Identifiers restart at 0. The new generation keeps old events apart from new devices with
    // the same identifiers.
    nextDevid_ = 0;
    // Workers abandoned above still count down the old generation's counter.
    ++generation_;
    // Old workers keep a pointer to the old counter through their context, so their decrements
    // cannot reach the new one.
    busyCount_ = std::make_shared<std::atomic<std::size_t>>(0);
}

// Stops all the given workers first and then waits for each, so that many devices go away
// in about kStopWait in all, not kStopWait each.
void DeviceRegistry::DestroyBoards(const std::vector<int>& devids) {
    std::vector<std::pair<TavrelBoard*, std::chrono::steady_clock::time_point>> stopping;
    for (int devid : devids) {
        auto found = boards_.find(devid);
        if (found == boards_.end()) {
            continue;
        }
        TavrelBoard& board = *found->second;
        Log("~TavrelBoard. Stopping thread: devid:%d. threadid:%d.", devid, board.ThreadId());
        board.RequestStop();
        // Each deadline is set right after its stop request. With 100 devices, all the deadlines
        // fall about kStopWait after the loop starts, so the second loop waits about 50 ms in all,
        // not 100 times 50 ms.
        stopping.emplace_back(&board, std::chrono::steady_clock::now() + kStopWait);
    }
    for (auto [board, deadline] : stopping) {
        if (board->WaitStopped(deadline)) {
            Log("~TavrelBoard. Thread stopped: devid:%d. threadid:%d.", board->Devid(),
                board->ThreadId());
        } else {
            Log("~TavrelBoard. Terminating thread: devid:%d. threadid:%d.", board->Devid(),
                board->ThreadId());
            Abandon(*board);
        }
        // Erasing destroys the board. An abandoned board's thread has already been moved out by
        // Abandon, so only the abandoned list owns it.
        boards_.erase(board->Devid());
    }
}

void DeviceRegistry::Abandon(TavrelBoard& board) {
    MutexLock lock(abandonedMutex_);
    // Keeps the shared run state, to tell when the worker has ended, and the thread taken from the
    // board, to join it then.
    abandoned_.push_back(Abandoned{board.run_, board.Abandon()});
}

void DeviceRegistry::ReapAbandoned() {
    MutexLock lock(abandonedMutex_);
    std::erase_if(abandoned_, [](Abandoned& worker) {
        // A deadline of now only checks, without waiting, so AddBoard is not delayed by workers
        // still running.
        if (!worker.run->WaitEnded(std::chrono::steady_clock::now())) {
            return false;
        }
        worker.thread.join();
        return true;
    });
}

std::size_t DeviceRegistry::WaitForAbandonedWorkers(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    MutexLock lock(abandonedMutex_);
    // One shared deadline, so the whole wait stays within `limit` however many workers remain.
    std::erase_if(abandoned_, [deadline](Abandoned& worker) {
        if (!worker.run->WaitEnded(deadline)) {
            return false;
        }
        worker.thread.join();
        return true;
    });
    return abandoned_.size();
}

std::vector<int> DeviceRegistry::Devids() const {
    RecursiveMutexLock lock(mutex_);
    return DevidsLocked();
}

std::vector<int> DeviceRegistry::DevidsLocked() const {
    std::vector<int> devids;
    devids.reserve(boards_.size());
    // std::map iterates in key order, so identifiers come out ascending, which is creation order.
    for (const auto& entry : boards_) {
        devids.push_back(entry.first);
    }
    return devids;
}

std::size_t DeviceRegistry::Size() const {
    RecursiveMutexLock lock(mutex_);
    return boards_.size();
}

} // namespace zlk
