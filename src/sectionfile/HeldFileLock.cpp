#include "sectionfile/HeldFileLock.h"

#include "sectionfile/ConfigException.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zlk {

using sectionfile_detail::CheckDirectory;
using sectionfile_detail::OpenLocked;

HeldFileLock::HeldFileLock(std::string path, bool createIfMissing) : path_(std::move(path)) {
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            return;
        }
    } else if (errno != ENOENT || !createIfMissing) {
        return;
    } else {
        try {
            CheckDirectory(path_);
        } catch (const ConfigException&) {
            return; // nothing to hold; the save reports the missing folder
        }
        sectionfile_detail::UniqueFd fresh(
            ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        created_ = fresh.Get() >= 0;
    }
    OpenLocked(path_, O_RDWR | O_CLOEXEC | (createIfMissing ? O_CREAT : 0), file_, path_);
    struct stat held {};
    if (::fstat(file_.fd.Get(), &held) == 0) {
        device_ = held.st_dev;
        inode_ = held.st_ino;
    }
    sectionfile_detail::MarkHeld(device_, inode_, true);
}

HeldFileLock::~HeldFileLock() {
    if (!IsHeld()) {
        return;
    }
    sectionfile_detail::MarkHeld(device_, inode_, false);
    // The empty file made only to be locked goes again unless a save replaced it meanwhile
    // (a save always puts a new file in place).
    struct stat named {};
    if (created_ && ::stat(path_.c_str(), &named) == 0 && named.st_dev == device_ &&
        named.st_ino == inode_ && named.st_size == 0) {
        ::unlink(path_.c_str());
    }
    file_.lock.Unlock();
    file_.fd.Reset();
}

} // namespace zlk
