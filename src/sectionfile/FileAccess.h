#pragma once

// File handling behind ConfigFile: opening under the lock, reading, replacing. Internal to the
// section file store; failures raise ConfigException with the document's messages.

#include "sectionfile/FileLock.h"
#include "sectionfile/FileVersion.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zlk::sectionfile_detail {

// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int Get() const { return fd_; }
    int Release();
    void Reset();

private:
    int fd_ = -1;
};

// A file opened and locked; the lock is released before the descriptor is closed.
struct LockedFile {
    UniqueFd fd;
    FileLock lock;
};

// Raises ConfigException with `format` ("...\"%s\" : %s.") filled with the path and the
// standard text of `error`.
[[noreturn]] void FailWithError(const char* format, const std::string& path, int error);

// "Path %s does not exist." unless the folder part of `path` (up to its last slash, a leading
// slash aside) is an existing folder.
void CheckDirectory(const std::string& path);

// Opens `target` with `flags` (a file it creates is readable by its owner only) and locks it. If
// another process renamed a new file over the path while this one waited for the lock, the lock
// moves to the file the path now names. `messagePath` is the path the messages show.
void OpenLocked(const std::string& target, int flags, LockedFile& file,
                const std::string& messagePath);

// Records that this process holds the lock of the file (device, inode) for a longer span
// (HeldFileLock): OpenLocked then opens it without locking it again.
void MarkHeld(dev_t device, ino_t inode, bool held);

// read(2), retried when interrupted.
long ReadSome(int fd, char* into, std::size_t most);

// Replaces the file at `path` by `bytes` without ever leaving a partial file: writes a
// temporary file beside it, flushes it, and renames it over the path, holding the locks of both
// the old and the new file; the new file keeps the old one's group, owner (where allowed) and
// permissions. Where the folder takes no new file but the file is writable, the file is
// rewritten in place under its lock, flushed and synced. A symbolic link is followed.
// Temporary files of earlier saves of the same file that were killed half-way are removed
// first. Returns the version written: the identity of the new file, taken while it is still
// locked, and the digest of `bytes`.
FileVersion ReplaceFile(const std::string& path, std::string_view bytes);

} // namespace zlk::sectionfile_detail
