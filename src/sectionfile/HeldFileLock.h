#pragma once

#include "sectionfile/FileAccess.h"

#include <string>
#include <sys/types.h>

namespace zlk {

// Keeps a section file locked across a whole read-modify-write of this process: other processes
// that open or save the file (ConfigFile) wait until it is released, while this process's own
// ConfigFile opens and saves of the same file go ahead without locking it again. Without it, two
// processes that each load, change and save one file lose one of the two changes.
//
// A file that is missing is left missing unless `createIfMissing`: it is then created empty so
// that there is something to lock, and removed again on release if no save replaced it. A path
// that names no regular file (a folder, a FIFO) is not held: the load that follows reports it.
// Waits for another holder as ConfigFile does. Throws ConfigException.
class HeldFileLock {
public:
    HeldFileLock(std::string path, bool createIfMissing);
    ~HeldFileLock();
    HeldFileLock(const HeldFileLock&) = delete;
    HeldFileLock& operator=(const HeldFileLock&) = delete;
    HeldFileLock(HeldFileLock&&) = delete;
    HeldFileLock& operator=(HeldFileLock&&) = delete;

    [[nodiscard]] bool IsHeld() const { return file_.fd.Get() >= 0; }

private:
    std::string path_;
    sectionfile_detail::LockedFile file_;
    bool created_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

} // namespace zlk
