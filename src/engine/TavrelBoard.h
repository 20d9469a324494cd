#pragma once

#include "engine/DeviceTypes.h"
#include "webproto/DeviceExchange.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zlk {

class DeviceCore;
class WorkerRun;

// One managed device: its fields, its last known status and its worker thread, which polls
// the device every check period and performs the requests queued here.
//
// Owned by the DeviceRegistry; reached through DeviceRegistry::GetBoard, which holds the
// registry lock for as long as the caller uses the device. The reads and the request
// operations below may be called from any thread that holds the lock (in practice the
// user-interface thread, or the companion's main thread); the worker never takes it.
//
// State machine (ChangeBoardState, run by the worker after every poll and request):
// a poll success makes the device Available; a poll failure, a failed request, a refresh, a
// performed firmware update or reboot make it Unavailable. Failed polls are counted; the
// first one from Unknown, and then every "UnsuccessfullPolls"-th one, asks for the report
// mail (EngineEvents::DeviceChanged with ChangeMask::kMailRequest); coming back Available
// asks for it once more, only after an unavailable one was asked for.
class TavrelBoard {
public:
    ~TavrelBoard();
    TavrelBoard(const TavrelBoard&) = delete;
    TavrelBoard& operator=(const TavrelBoard&) = delete;

    [[nodiscard]] int Devid() const { return devid_; }
    [[nodiscard]] DeviceState State() const;
    [[nodiscard]] DeviceFields Fields() const;
    [[nodiscard]] DeviceStatus Status() const;
    [[nodiscard]] bool Busy() const;     // performing a request other than a poll
    [[nodiscard]] int Polls() const;     // unsuccessful polls counter
    [[nodiscard]] bool MailSent() const; // an unavailable notification is outstanding
    [[nodiscard]] bool FileSent() const; // the last upload sent its whole file
    void SetSel(bool sel);               // the check mark; changes nothing else

    // Request operations: each logs its line, queues one request and wakes the worker once.
    // Requests waiting together are served newest first.
    void Refresh();
    void UploadConfig(const std::vector<std::string>& files);
    // With `backupFirst`, one request downloads a backup and then, only if a backup was
    // written, performs the update; a failed backup drops the update with a log pane line.
    void FirmwareUpdate(const std::string& file, bool backupFirst = false);
    void RebootDevice();
    void UploadRestore(const std::vector<std::string>& files);
    void BackupDownload();
    void LanguageUpload(const std::vector<std::string>& files);
    void LogoUpload(const CompanyDetails& details);
    void ScenarioUpload(const std::string& archive, const std::string& extension);

private:
    friend class DeviceRegistry;
    TavrelBoard(int devid, std::shared_ptr<DeviceCore> core);

    // Starts a worker that polls at once, without waiting for it to run: a workspace of
    // thousands of devices loads without a thread switch per device. The worker logs
    // "<startedLine> devid:%d. threadid:%d." as its first line.
    void StartWorker(const char* startedLine);
    // Asks the worker to stop (the running exchange is cut) and wakes it.
    void RequestStop();
    // Waits for the worker until `deadline` (none: without limit): true when it ended (and
    // was joined).
    bool WaitStopped(std::optional<std::chrono::steady_clock::time_point> deadline);
    // Hands over a worker that did not end in time; it keeps what it uses alive.
    std::thread Abandon();
    // The worker's thread id (waits the moment it takes a new worker to learn it); -1 when the
    // worker could not be started.
    [[nodiscard]] int ThreadId() const;
    [[nodiscard]] DeviceCore& Core() const { return *core_; }

    const int devid_;
    std::shared_ptr<DeviceCore> core_;
    std::shared_ptr<WorkerRun> run_;
    std::thread thread_;
};

} // namespace zlk
