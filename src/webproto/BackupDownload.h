#pragma once

// The backup download's answer: the file after the marker, written to
// <backup folder><device name>/config_<y>-<m>-<d>_<hhmm>.bin. The bytes go to "<that>.partial"
// first and are renamed to the dated name only when the body ended without error, so a failed
// download never replaces an earlier backup of the same minute and never leaves a partial file
// under a backup's name. Nothing is created outside the backup folder: a device name that is
// empty, ".", "..", or holds "/" or NUL gets "Cannot create backup file!".

#include "webproto/AnswerReaders.h"
#include "webproto/ExchangeContext.h"
#include "webproto/MultipartBody.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace zlk {

// A configuration backup is kilobytes, a few megabytes at most: a larger answer is not one, and
// is stopped before it fills the disk.
inline constexpr std::uint64_t kMaxBackupBytes = 64ULL * 1024 * 1024;
// A backup never takes the file system below this much free space.
inline constexpr std::uint64_t kBackupFreeSpaceReserve = 64ULL * 1024 * 1024;

// Whether a device name can name a folder inside the backup folder.
[[nodiscard]] bool IsSafeFolderName(const std::string& name);

// "config_%d-%d-%d_%02d%02d.bin" for the given local time.
[[nodiscard]] std::string BackupFileName(const std::tm& local);

class BackupSink : public StatusCheckedSink {
public:
    BackupSink(ExchangeContext& context, std::string backupFolder)
        : StatusCheckedSink(context, false), backupFolder_(std::move(backupFolder)) {}
    ~BackupSink() override;
    BackupSink(const BackupSink&) = delete;
    BackupSink& operator=(const BackupSink&) = delete;

    bool OnBody(std::string_view chunk) override;
    void OnEnd() override;

private:
    bool Create();
    bool Write(std::string_view content);
    // Whether `more` bytes may still be written; otherwise the download fails with the reason.
    bool MayWrite(std::size_t more);
    // Ends the download with `reason` as the device's result; the partial file is removed.
    bool Abandon(const std::string& reason);

    std::string backupFolder_;
    BackupAnswerReader reader_;
    UniqueFd file_;
    bool created_ = false;
    bool finished_ = false;
    std::string path_;    // the dated name
    std::string partial_; // where the bytes go until the download is complete
    std::uint64_t written_ = 0;
};

} // namespace zlk
