#pragma once

// What a file was when this process last read or wrote it, and the check whether it has changed
// on disk since: a program that keeps a file open for hours (the console's workspace) asks before
// it saves over a change that another program made meanwhile.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st; // OpenSSL's digest context, kept out of this header

namespace zlk {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of bytes fed in pieces, as they are read. Throws ConfigException when the crypto
// library cannot set up the digest (out of memory).
class Sha256 {
public:
    Sha256();
    void Add(std::string_view bytes);
    // The digest of everything added; the object is spent afterwards.
    Sha256Digest Finish();

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
};

Sha256Digest Sha256Of(std::string_view bytes);

// A file's identity on disk: which file it is and its size and time stamps. Any write, rename
// over it, chmod or utimensat changes the inode or the change time.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The file as this process saw it: whether it existed, its identity and the digest of its bytes.
// A default FileVersion is "no file seen".
struct FileVersion {
    bool exists = false;
    FileIdentity identity;
    Sha256Digest digest{};
    // The wall clock just before the identity was taken. Time stamps advance in ticks of the
    // file system's clock, so a file written again within the tick it was stamped in may keep
    // its identity; the identity is trusted only when the stamps are older than this by a margin.
    std::int64_t takenNs = 0;

    // The identity of the open file `fd` (nullopt when fstat fails), with `digest` to be filled
    // by the caller from the bytes it reads or writes through that descriptor.
    static std::optional<FileVersion> Stat(int fd);
};

// True when the file at `path` is not what `seen` recorded: it appeared, it disappeared, or its
// bytes differ. An identical identity answers without reading; otherwise the content decides, so
// a rewrite of the very same bytes (every save replaces the file) is no change. A file that
// exists but cannot be opened or read, or is no regular file, counts as changed: saving would
// overwrite something nobody can vouch for. Symbolic links are followed, as saving does. Reads
// without the file lock: a save replaces the file by renaming, so a reader sees the old or the
// new file whole. Any thread.
bool ChangedOnDisk(const std::string& path, const FileVersion& seen);

} // namespace zlk
