/*
 * Wraps one device's shared core as the registry-facing board. Getters read the core, and request
 * methods log and queue an ActionRequest for the worker thread. Lifecycle methods start, stop,
 * wait for and abandon that thread. The core and the WorkerRun, which carries the stop signal,
 * thread id and end, are shared with the worker through std::shared_ptr.
 */
#include "engine/TavrelBoard.h"

#include "engine/DeviceCore.h"
#include "log/LogManager.h"

#include <system_error>

namespace zlk {

TavrelBoard::TavrelBoard(int devid, std::shared_ptr<DeviceCore> core)
    : devid_(devid), core_(std::move(core)) {}

TavrelBoard::~TavrelBoard() {
    // The registry stops workers before it destroys devices; this covers any other path.
    if (thread_.joinable()) {
        RequestStop();
        // Waits only 50 ms. A worker still busy is detached, and it keeps its own shared core and
        // run, so destruction does not block long on the network.
        if (!WaitStopped(std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) {
            Abandon().detach();
        }
    }
}

DeviceState TavrelBoard::State() const {
    return core_->state.load();
}
DeviceFields TavrelBoard::Fields() const {
    return core_->Fields();
}
DeviceStatus TavrelBoard::Status() const {
    return core_->Status();
}
bool TavrelBoard::Busy() const {
    return core_->busyRequests.load() > 0;
}
int TavrelBoard::Polls() const {
    return core_->polls.load();
}
bool TavrelBoard::MailSent() const {
    return core_->mailSent.load();
}
bool TavrelBoard::FileSent() const {
    return core_->fileSent.load();
}

void TavrelBoard::SetSel(bool sel) {
    DeviceFields fields = core_->Fields();
    fields.sel = sel;
    core_->SetFields(fields);
}

void TavrelBoard::StartWorker(const char* startedLine) {
    // Zero makes the new worker poll at once and then load the check period from the settings.
    core_->waitPeriodMs = 0;
    run_ = std::make_shared<WorkerRun>(core_->Context().protocol->MakeStopSignal(), startedLine);
    try {
        thread_ = std::thread(RunWorker, core_, run_);
    } catch (const std::system_error& error) {
        // Out of threads: the device stays listed as Unknown; the next edit retries.
        Log("StartWorker. Cannot start thread: devid:%d. error:%d.", devid_, error.code().value());
        // Publishing -1 lets ThreadId return instead of waiting for a thread that never ran.
        run_->PublishThreadId(-1);
    }
}

int TavrelBoard::ThreadId() const {
    return run_ ? run_->WaitForThreadId() : -1;
}

void TavrelBoard::RequestStop() {
    if (run_) {
        run_->Stop().Request();
    }
    // Wake ends the worker's wait, so it sees the stop without sitting out the rest of the period.
    core_->Wake();
}

bool TavrelBoard::WaitStopped(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!thread_.joinable()) {
        return true;
    }
    if (!deadline) {
        run_->WaitEnded();
    } else if (!run_->WaitEnded(*deadline)) {
        return false;
    }
    thread_.join();
    return true;
}

std::thread TavrelBoard::Abandon() {
    return std::move(thread_);
}

void TavrelBoard::Refresh() {
    Log("Refresh: devid:%d.", devid_);
    // An action of None is the refresh. The worker marks the device Unavailable and sets its
    // period to 0, so the next loop polls at once.
    core_->Queue(ActionRequest{DeviceAction::None, {}, false});
}

namespace {

void LogFiles(const char* operation, int devid, const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        Log("%s: devid:%d. file:%s.", operation, devid, file.c_str());
    }
}

} // namespace

void TavrelBoard::UploadConfig(const std::vector<std::string>& files) {
    LogFiles("UploadConfig", devid_, files);
    core_->Queue(ActionRequest{DeviceAction::Upload, files, false});
}

void TavrelBoard::FirmwareUpdate(const std::string& file, bool backupFirst) {
    Log("FirmwareUpdate: devid:%d. file:%s.", devid_, file.c_str());
    if (backupFirst) {
        Log("BackupDownload: devid:%d.", devid_);
    }
    // With backupFirst, the worker first downloads a backup and reports it as BackupDownload. It
    // flashes only if that backup was written.
    core_->Queue(ActionRequest{DeviceAction::FirmwareUpdate, {file}, backupFirst});
}

void TavrelBoard::RebootDevice() {
    Log("RebootDevice: devid:%d.", devid_);
    core_->Queue(ActionRequest{DeviceAction::Reboot, {}, false});
}

void TavrelBoard::UploadRestore(const std::vector<std::string>& files) {
    LogFiles("UploadRestore", devid_, files);
    core_->Queue(ActionRequest{DeviceAction::UploadRestore, files, false});
}

void TavrelBoard::BackupDownload() {
    Log("BackupDownload: devid:%d.", devid_);
    core_->Queue(ActionRequest{DeviceAction::BackupDownload, {}, false});
}

void TavrelBoard::LanguageUpload(const std::vector<std::string>& files) {
    LogFiles("LanguageUpload", devid_, files);
    core_->Queue(ActionRequest{DeviceAction::UploadLanguage, files, false});
}

void TavrelBoard::LogoUpload(const CompanyDetails& details) {
    Log("LogoUpload: devid:%d.", devid_);
    // The worker reads these items by position into CompanyDetails, so this order must stay in
    // step with its items 0 to 5.
    core_->Queue(ActionRequest{DeviceAction::UploadLogo,
                               {details.logo, details.runningLogo, details.icon,
                                details.copyrightText, details.logoLinkText, details.website},
                               false});
}

void TavrelBoard::ScenarioUpload(const std::string& archive, const std::string& extension) {
    Log("ScenarioUpload: devid:%d.", devid_);
    // Extension first and archive second, as the worker's UploadScenario branch reads them.
    core_->Queue(ActionRequest{DeviceAction::UploadScenario, {extension, archive}, false});
}

} // namespace zlk
