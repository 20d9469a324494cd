/*
 * The backup sink waits for BackupAnswerReader to match the marker, creates the .partial file on
 * the first content, then appends each chunk after checking a size cap and the disk's free space.
 * OnEnd syncs, closes and renames the file to its dated name. An abandoned download removes the
 * partial file, while a failed write, sync, close or rename keeps it and logs its path. created_
 * marks an opened file and finished_ a download that reached an end; the destructor uses both to
 * log a partial file left behind.
 */
#include "webproto/BackupDownload.h"

#include "log/LogManager.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zlk {

// Rejects any name that could leave one folder level: "dev1" passes, "../x" fails on its slash.
bool IsSafeFolderName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string BackupFileName(const std::tm& local) {
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0; only hour and minute are zero-padded, so tm_hour
    // 9 and tm_min 5 give "0905".
    std::snprintf(name, sizeof name, "config_%d-%d-%d_%02d%02d.bin", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    return name;
}

BackupSink::~BackupSink() {
    if (created_ && !finished_) {
        Log("%s. Partial backup kept: devid:%d. file:%s.", context_.Operation(), context_.Devid(),
            partial_.c_str());
    }
}

bool BackupSink::Create() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string folder = backupFolder_;
    if (!folder.empty() && folder.back() != '/') {
        folder.push_back('/');
    }
    folder += context_.Target().name;
    path_ = folder + "/" + BackupFileName(local);
    partial_ = path_ + ".partial";
    const int devid = context_.Devid();
    const char* operation = context_.Operation();
    Log("%s. Downloading file: devid:%d. file:%s.", operation, devid, path_.c_str());

    // The folder is made only inside the backup folder, and only one level of it.
    const bool safe = !backupFolder_.empty() && IsSafeFolderName(context_.Target().name);
    // EINVAL is logged when the folder or name was refused and no open was attempted.
    int error = EINVAL;
    if (safe) {
        if (::mkdir(folder.c_str(), 0755) == 0) {
            Log("%s. Backup dir created: devid:%d. dir:%s.", operation, devid, folder.c_str());
        } else if (errno != EEXIST) {
            Log("%s. Create backup dir failed: devid:%d. error:%d, dir:%s.", operation, devid,
                errno, folder.c_str());
        }
        // Configuration backups carry the device's secrets: readable by their owner only.
        file_ = UniqueFd(::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        error = errno;
    }
    // On failure info, a level-1 report and a false result are set; the outcome is not touched.
    if (!file_.Valid()) {
        context_.Result().info = "Cannot create backup file!";
        context_.Report(context_.Result().info, 1);
        Log("%s. Create backup file failed: devid:%d. error:%d, file:%s.", operation, devid, error,
            path_.c_str());
        context_.Result().result = false;
        return false;
    }
    created_ = true;
    return true;
}

bool BackupSink::Abandon(const std::string& reason) {
    file_.Reset();
    // Setting finished_ keeps the destructor from logging a kept partial file, since this one is
    // removed.
    finished_ = true;
    ::unlink(partial_.c_str());
    context_.Report(reason, 1);
    Log("%s. Download stopped: devid:%d. reason:%s, partial file removed:%s.", context_.Operation(),
        context_.Devid(), reason.c_str(), partial_.c_str());
    context_.Result().info = reason;
    context_.Result().result = false;
    context_.Result().outcome = ExchangeOutcome::Failed;
    return false;
}

bool BackupSink::MayWrite(std::size_t more) {
    if (written_ + more > kMaxBackupBytes) {
        return Abandon("Backup stopped: the device sent more than " +
                       std::to_string(kMaxBackupBytes / (std::uint64_t{1024} * 1024)) +
                       " MiB, too much for a configuration backup");
    }
    struct statvfs space {};
    // When fstatvfs fails, the free-space check is skipped. With 70 MiB available, the 64 MiB
    // reserve and an 8 MiB chunk, 70 < 72 stops the download before anything is written.
    if (::fstatvfs(file_.Get(), &space) == 0 &&
        static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize <
            kBackupFreeSpaceReserve + more) {
        return Abandon("Backup stopped: the backup folder's disk is nearly full");
    }
    return true;
}

bool BackupSink::Write(std::string_view content) {
    if (!MayWrite(content.size())) {
        return false;
    }
    // write may take fewer bytes than asked, so the loop repeats; EINTR retries, and a zero return
    // counts as ENOSPC.
    while (!content.empty()) {
        const ssize_t n = ::write(file_.Get(), content.data(), content.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            file_.Reset();
            // Unlike Abandon, this failure keeps the partial file on disk.
            finished_ = true;
            context_.Result().info =
                std::string("Error occured while downloading! ") + std::strerror(error);
            context_.Report(context_.Result().info, 1);
            Log("%s. Downloading failed: devid:%d. error:%d.", context_.Operation(),
                context_.Devid(), error);
            Log("%s. Partial backup kept: devid:%d. file:%s.", context_.Operation(),
                context_.Devid(), partial_.c_str());
            context_.Result().result = false;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<std::uint64_t>(n);
    }
    // The body's first 28 bytes are the marker, so the file's expected size is contentLength_
    // minus 28; a smaller or negative length gives a total of 0.
    const std::uint64_t total =
        contentLength_ >= static_cast<std::int64_t>(kBackupMarker.size())
            ? static_cast<std::uint64_t>(contentLength_) - kBackupMarker.size()
            : 0;
    context_.Progress(path_, written_, total, false);
    return true;
}

bool BackupSink::OnBody(std::string_view chunk) {
    std::string_view content;
    switch (reader_.Feed(chunk, content)) {
    case AnswerKind::Pending:
        return true;
    case AnswerKind::NotSupported:
        context_.NotSupported();
        return false;
    default:
        break;
    }
    // The file is created only after the marker has matched, so an answer outside the protocol
    // leaves nothing on disk.
    if (!created_ && !Create()) {
        return false;
    }
    return Write(content);
}

void BackupSink::OnEnd() {
    if (reader_.State() != AnswerKind::Result) {
        reader_.Finish();
        context_.NotSupported();
        return;
    }
    if (!created_ && !Create()) {
        return;
    }
    // finished_ is set first, so the destructor does not log this download however it ends.
    finished_ = true;
    context_.Progress(path_, written_, written_, true);
    // Only a complete file on disk takes the dated name.
    int error = 0;
    // fsync runs before the rename, so the dated name appears only over data on disk. Each later
    // step runs, or records errno, only while no earlier error was found, so the first failure is
    // the one reported.
    if (::fsync(file_.Get()) != 0) {
        error = errno;
    }
    if (!file_.Reset() && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(partial_.c_str(), path_.c_str()) != 0) {
        error = errno;
    }
    const char* operation = context_.Operation();
    if (error != 0) {
        context_.Result().info =
            std::string("Error occured while downloading. Configuration may be corrupted! ") +
            std::strerror(error);
        context_.Report(context_.Result().info, 1);
        Log("%s. Download failed: devid:%d. err:%d.", operation, context_.Devid(), error);
        Log("%s. Partial backup kept: devid:%d. file:%s.", operation, context_.Devid(),
            partial_.c_str());
        context_.Result().result = false;
        return;
    }
    context_.Report("Backup completed successfully", 0);
    Log("%s. Download completed: devid:%d.", operation, context_.Devid());
    context_.Result().result = true;
    context_.Result().outcome = ExchangeOutcome::Done;
}

} // namespace zlk
