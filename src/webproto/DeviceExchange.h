#pragma once

// The contract between the device engine and the device web protocol. The protocol knows no
// device record: the engine hands it a DeviceTarget snapshot, the settings it needs, a stop
// signal and the hooks through which it reports; it returns an ExchangeResult.
//
// This header holds only the shared types and the entry points' signatures; the protocol
// library implements them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace zlk {

// Device action codes; also the value of `cgiaction` for the actions that send their own name.
enum class DeviceAction : int {
    None = 0,
    GetInfo = 1,
    Upload = 2,
    StopServices = 3,
    FirmwareUpdate = 4,
    Reboot = 5,
    UploadRestore = 6,
    BackupDownload = 7,
    UploadLanguage = 8,
    UploadLogo = 9,
    UploadScenario = 10,
};

// What the protocol needs of a device, copied by the worker before each exchange.
struct DeviceTarget {
    int devid = 0;
    std::string name;
    std::string address;
    bool secure = true;
    std::string port;  // as stored: text, converted like atoi and cut to 16 bits
    std::string sport; // the secure port, same rule
    std::string username;
    std::string password;
};

// The settings an exchange reads, snapshotted when it starts.
struct ExchangeOptions {
    int requestTimeoutSeconds = 60;
    bool ignoreUnknownAuthority = true; // unknown certificate authority
    bool ignoreInvalidDate = true;      // expired or not yet valid certificate
    bool ignoreInvalidName = true;      // certificate issued for another host name
    std::string backupFolder;           // ends in "/"; backups go to <backupFolder><device name>/
    // PEM file of the certificate authorities to trust instead of the system's; empty: the
    // system's store. Lets a site trust its own authority without turning leniency on.
    std::string caFile;
};

// Asks a running exchange to stop. Shared between the device's worker and whoever stops it
// (device removal, application exit); Request() may be called from any thread and wakes an
// exchange that is waiting on the network (within milliseconds). A subclass may override Wake()
// to wake its own waits as well (a worker's semaphore); the exchange's wake-up does not depend
// on it.
class StopSignal {
public:
    StopSignal() = default;
    virtual ~StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void Request() {
        requested_.store(true, std::memory_order_release);
        {
            std::lock_guard<std::mutex> lock(wakerMutex_);
            if (waker_) {
                waker_();
            }
        }
        Wake();
    }
    [[nodiscard]] bool IsRequested() const { return requested_.load(std::memory_order_acquire); }
    // Lets the same signal serve a restarted worker.
    void Clear() { requested_.store(false, std::memory_order_release); }

    // Used by the protocol while an exchange waits: `waker` is called (under a lock, from the
    // stopping thread) by Request() until it is replaced by an empty function. Once
    // SetWaker({}) has returned, the old waker is never called again, so the exchange may free
    // what it wakes.
    void SetWaker(std::function<void()> waker) {
        std::lock_guard<std::mutex> lock(wakerMutex_);
        waker_ = std::move(waker);
    }

protected:
    virtual void Wake() {}

private:
    std::atomic<bool> requested_{false};
    std::mutex wakerMutex_;
    std::function<void()> waker_;
};

// How an exchange reports while it runs. Both may be called on the worker thread only.
struct ExchangeHooks {
    // A line for the in-application log pane: text and level 0 Info, 1 Warning, 2 Error.
    // Already filtered and formatted as "<device> (<caption>): <text>".
    std::function<void(const std::string& text, int level)> report;
    // Upload or download progress, at most a few times a second.
    std::function<void(const std::string& file, std::uint64_t done, std::uint64_t total)> progress;
};

// How an exchange ended, for callers that must act on it; the info text next to it is for
// the user only and is never compared.
enum class ExchangeOutcome {
    // The device confirmed the request (its result line, a complete backup file).
    Done,
    // The device itself ended the operation: it sent the end message of its message stream
    // (restore, language pack, scenario and company details uploads). Such an exchange returns
    // false by design; it is not a failure.
    EndedByDevice,
    // The whole file went out, then the device closed the exchange with a tolerated status
    // (500, 502, ... after a restore, language pack or scenario upload; it restarts to apply
    // what it received) without confirming. `statusCode` holds the status.
    Unconfirmed,
    // The device answered, but not in the expected protocol: the operation did not happen
    // there, although the exchange itself succeeded (result true).
    NotSupported,
    // Stopped by the caller (device removal, list unload, application exit).
    Interrupted,
    // Anything else: no connection, a time-out, an error status, a refused backup file.
    Failed,
};

struct ExchangeResult {
    bool result = false;
    std::string info;
    bool fileSent = false; // the whole content of the upload file went out
    ExchangeOutcome outcome = ExchangeOutcome::Failed;
    long statusCode = 0; // the HTTP status of the device's answer; 0 when there was none
};

// What a company details upload sends: three optional files and three texts.
struct CompanyDetails {
    std::string logo;          // path of the logo (GIF); empty: none
    std::string runningLogo;   // path of the running logo (GIF); empty: none
    std::string icon;          // path of the icon (ICO); empty: none
    std::string copyrightText; // the copyright link text
    std::string logoLinkText;  // the logo link text
    std::string website;       // the company web site
};

class CZLKInetSession;

// Action name ("do_getinfo", ...), the caption of its log pane lines ("" for 0 and 1) and the
// progress text reported when it starts ("" for 0 and 1). Out-of-range codes give "".
[[nodiscard]] std::string_view ActionName(DeviceAction action);
[[nodiscard]] std::string_view ActionCaption(DeviceAction action);
[[nodiscard]] std::string_view ActionProgressText(DeviceAction action);

// Puts "<device> (<caption>): <text>" to hooks.report at `level` (0 Info, 1 Warning, 2 Error);
// nothing when the text is empty or the action has no caption.
void ReportActionMessage(const ExchangeHooks& hooks, const std::string& deviceName,
                         DeviceAction action, const std::string& text, int level);

// One exchange with a device: every action except the company details upload (action 9). For
// the status query (action 1) the info text is the status text, to be read with
// ParseStatusText. `file` is the path of the file to upload or empty; `extra` is used by
// action 10 only (the attendant name). Runs on the calling thread (the device's worker), which
// is also the thread that calls the hooks; blocks until the exchange ends, fails, times out
// (no byte moving for options.requestTimeoutSeconds) or `stop` is requested. Never throws for
// network or device faults; they are the result's info text. Thread-safe across devices.
[[nodiscard]] ExchangeResult DoBoardAction(CZLKInetSession& session, const DeviceTarget& target,
                                           DeviceAction action, const std::string& file,
                                           const std::string& extra, const ExchangeOptions& options,
                                           StopSignal& stop, const ExchangeHooks& hooks);

// The company details upload (action 9) to "loadlogo.cgi": the logo, running logo and icon
// files (empty or unreadable ones are left out) and the three texts. Same threading and failure
// rules as DoBoardAction.
[[nodiscard]] ExchangeResult DoLogoUploadAction(CZLKInetSession& session,
                                                const DeviceTarget& target,
                                                const CompanyDetails& details,
                                                const ExchangeOptions& options, StopSignal& stop,
                                                const ExchangeHooks& hooks);

// A backup (action 7) that has no device folder inside the backup folder: the device name is
// no folder name, or the backup folder is empty or relative. Reports and logs it as any backup
// whose file cannot be created ("Backuping configuration...", then "Cannot create backup
// file!"), without asking anything of the device and without touching any file. DoBoardAction
// refuses such a backup this way itself; the engine calls it to refuse before any exchange.
[[nodiscard]] bool BackupFolderUsable(const std::string& backupFolder, const std::string& name);
[[nodiscard]] ExchangeResult RefuseBackup(const DeviceTarget& target,
                                          const ExchangeOptions& options,
                                          const ExchangeHooks& hooks);

} // namespace zlk
