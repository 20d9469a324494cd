#include "sectionfile/FileAccess.h"

#include "sectionfile/ConfigException.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zlk::sectionfile_detail {
namespace {

// A rename needs a few reopenings at most; this only bounds a pathological race.
constexpr int kMaxReopenings = 20;

constexpr std::string_view kTempMarker = ".tmp-";
constexpr std::size_t kTempSuffixLength = 6; // the XXXXXX that mkostemp fills

struct HeldFiles {
    std::mutex mutex;
    std::set<std::pair<dev_t, ino_t>> files;
};

HeldFiles& Held() {
    static HeldFiles held;
    return held;
}

bool IsHeldHere(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    HeldFiles& held = Held();
    const std::lock_guard lock(held.mutex);
    return held.files.contains({info.st_dev, info.st_ino});
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ResolveLinks(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return path;
    }
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return path; // a dangling link: saving creates the file it names
    }
    return resolved;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The temporary file of a save: removed again unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(const std::string& target) : name_(target + ".tmp-XXXXXX") {
        fd_ = UniqueFd(::mkostemp(name_.data(), O_CLOEXEC));
    }
    ~TempFile() {
        if (fd_.Get() >= 0 && !committed_) {
            ::unlink(name_.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    TempFile(TempFile&&) = delete;
    TempFile& operator=(TempFile&&) = delete;

    [[nodiscard]] int Fd() const { return fd_.Get(); }
    [[nodiscard]] const std::string& Name() const { return name_; }
    void Committed() { committed_ = true; }

private:
    std::string name_;
    UniqueFd fd_;
    bool committed_ = false;
};

bool IsTempSuffix(std::string_view suffix) {
    return suffix.size() == kTempSuffixLength &&
           std::all_of(suffix.begin(), suffix.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

// A save killed between creating its temporary file and renaming it leaves the file behind.
// Called while holding the lock of `target`: no other save of it can be under way, so every
// regular file named exactly like our temporary files of `target` is stale.
void RemoveStaleTemps(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = FolderOf(target);
    const std::string prefix =
        (slash == std::string::npos ? target : target.substr(slash + 1)) + std::string(kTempMarker);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        return;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with(prefix) || !IsTempSuffix(name.substr(prefix.size()))) {
            continue;
        }
        const std::string stale = folder + "/" + std::string(name);
        struct stat info {};
        if (::lstat(stale.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            ::unlink(stale.c_str());
        }
    }
}

void SyncFolder(const std::string& path) {
    // Makes the rename itself durable; some file systems refuse, and the data is safe anyway.
    UniqueFd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) {
        ::fsync(folder.Get());
    }
}

// The new file takes over the old one's group, owner and permissions, so a file created by this
// store stays readable by its owner only (0600) and a workspace shared through its group stays
// shared. Any member of the group may give the file that group; only a privileged user may give
// it another owner, and a failed chown of the owner leaves the file to the saver.
void TakeOverOwnership(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
        return;
    }
    if (now.st_gid != old.st_gid) {
        [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    if (now.st_uid != old.st_uid) {
        [[maybe_unused]] const int ignored = ::fchown(fd, old.st_uid, static_cast<gid_t>(-1));
    }
    ::fchmod(fd, old.st_mode & 07777); // after the chown, which may clear set-id bits
}

// The save of last resort: an interrupted rewrite can leave a mix of old and new text, which is
// why it is used only when no temporary file can be made beside the file.
void RewriteInPlace(int fd, const std::string& path, std::string_view bytes) {
    if (::lseek(fd, 0, SEEK_SET) != 0 || !WriteAll(fd, bytes) ||
        ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0) {
        FailWithError("Error saving file \"%s\" : %s.", path, errno);
    }
}

// What a save wrote. The file is on disk by then, so a failed fstat must not fail the save: the
// version then holds no identity, and its digest alone decides.
FileVersion VersionWritten(int fd, std::string_view bytes) {
    FileVersion version = FileVersion::Stat(fd).value_or(FileVersion{});
    version.exists = true;
    version.digest = Sha256Of(bytes);
    return version;
}

} // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        Reset();
        fd_ = other.Release();
    }
    return *this;
}

int UniqueFd::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::Reset() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void FailWithError(const char* format, const std::string& path, int error) {
    const char* text = std::strerror(error);
    const int length = std::snprintf(nullptr, 0, format, path.c_str(), text);
    std::string message(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(message.data(), message.size() + 1, format, path.c_str(), text);
    throw ConfigException(message);
}

void CheckDirectory(const std::string& path) {
    // A slash at the first byte names the root, which always exists.
    const std::size_t slash = path.size() > 1 ? path.rfind('/') : std::string::npos;
    if (slash == std::string::npos || slash == 0) {
        return;
    }
    const std::string folder = path.substr(0, slash);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw ConfigException("Path " + folder + " does not exist.");
    }
}

void OpenLocked(const std::string& target, int flags, LockedFile& file,
                const std::string& messagePath) {
    for (int opening = 0;; ++opening) {
        file.lock.Unlock();
        file.fd = UniqueFd(::open(target.c_str(), flags | O_CLOEXEC, 0600));
        if (file.fd.Get() < 0) {
            FailWithError("Error opening file \"%s\" : %s.", messagePath, errno);
        }
        if (IsHeldHere(file.fd.Get())) {
            return; // this process holds it already, for a whole read-modify-write
        }
        if (!file.lock.Lock(file.fd.Get())) {
            const int error = errno;
            file.lock.Unlock();
            file.fd.Reset();
            FailWithError("Error locking file \"%s\" : %s.", messagePath, error);
        }
        // A save renames its new file over the path while holding the lock of the old one: who
        // waited for that lock holds a file nobody will read again, and must lock the new one.
        struct stat held {};
        struct stat named {};
        if (::fstat(file.fd.Get(), &held) == 0 && ::stat(target.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return;
        }
        if (opening == kMaxReopenings) {
            file.lock.Unlock();
            file.fd.Reset();
            FailWithError("Error locking file \"%s\" : %s.", messagePath, EWOULDBLOCK);
        }
    }
}

void MarkHeld(dev_t device, ino_t inode, bool held) {
    HeldFiles& files = Held();
    const std::lock_guard lock(files.mutex);
    if (held) {
        files.files.insert({device, inode});
    } else {
        files.files.erase({device, inode});
    }
}

long ReadSome(int fd, char* into, std::size_t most) {
    for (;;) {
        const ssize_t n = ::read(fd, into, most);
        if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
        }
    }
}

FileVersion ReplaceFile(const std::string& path, std::string_view bytes) {
    const std::string target = ResolveLinks(path);
    // Holding the old file's lock keeps other readers and writers out until the new file is in
    // place; the new file is locked before the rename, so whoever opens the path afterwards
    // waits for this save too.
    LockedFile old;
    OpenLocked(target, O_RDWR | O_CREAT, old, path);
    struct stat oldInfo {};
    if (::fstat(old.fd.Get(), &oldInfo) != 0) {
        FailWithError("Error saving file \"%s\" : %s.", path, errno);
    }

    RemoveStaleTemps(target);
    TempFile temp(target);
    if (temp.Fd() < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM) {
            // The folder takes no new file, but the file itself is writable (it is open for
            // writing): rewrite it in place, still under its lock.
            RewriteInPlace(old.fd.Get(), path, bytes);
            return VersionWritten(old.fd.Get(), bytes);
        }
        FailWithError("Error saving file \"%s\" : %s.", path, error);
    }
    FileLock newLock;
    if (!newLock.Lock(temp.Fd())) {
        FailWithError("Error locking file \"%s\" : %s.", path, errno);
    }
    TakeOverOwnership(temp.Fd(), oldInfo);
    if (!WriteAll(temp.Fd(), bytes) || ::fsync(temp.Fd()) != 0 ||
        ::rename(temp.Name().c_str(), target.c_str()) != 0) {
        FailWithError("Error saving file \"%s\" : %s.", path, errno);
    }
    temp.Committed();
    SyncFolder(target);
    // After the rename, which changes the file's change time, and before its lock goes.
    return VersionWritten(temp.Fd(), bytes);
}

} // namespace zlk::sectionfile_detail
