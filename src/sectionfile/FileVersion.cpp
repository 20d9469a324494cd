#include "sectionfile/FileVersion.h"

#include "sectionfile/ConfigException.h"
#include "sectionfile/FileAccess.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

namespace zlk {
namespace {

using sectionfile_detail::ReadSome;
using sectionfile_detail::UniqueFd;

// Kernels stamp files from a clock that advances in ticks of up to 10 ms; FAT keeps the
// modification time to 2 s. Stamps older than this cannot be given again to a later write.
constexpr std::int64_t kStampMarginNs = std::int64_t{3} * 1000 * 1000 * 1000;

constexpr std::size_t kReadPart = std::size_t{64} << 10U;

std::int64_t Nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000 * 1000 * 1000 + time.tv_nsec;
}

FileIdentity IdentityOf(const struct stat& info) {
    FileIdentity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.mtimeNs = Nanoseconds(info.st_mtim);
    identity.ctimeNs = Nanoseconds(info.st_ctim);
    return identity;
}

// True when the time stamps were old when the identity was taken, so any later write stamps
// the file differently.
bool StampsSettled(const FileVersion& seen) {
    const std::int64_t settled = seen.takenNs - kStampMarginNs;
    return seen.identity.ctimeNs < settled && seen.identity.mtimeNs < settled;
}

// The digest of everything `fd` reads from its current position; nullopt when a read fails.
std::optional<Sha256Digest> DigestOfRest(int fd) {
    Sha256 digest;
    std::string buffer(kReadPart, '\0');
    for (;;) {
        const long n = ReadSome(fd, buffer.data(), buffer.size());
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return digest.Finish();
        }
        digest.Add(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

} // namespace

void Sha256::Free::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
        throw ConfigException("Cannot set up a SHA-256 digest.");
    }
}

void Sha256::Add(std::string_view bytes) {
    // Cannot fail for an initialised software digest.
    EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

Sha256Digest Sha256::Finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    return digest;
}

Sha256Digest Sha256Of(std::string_view bytes) {
    Sha256 digest;
    digest.Add(bytes);
    return digest.Finish();
}

std::optional<FileVersion> FileVersion::Stat(int fd) {
    // Before the fstat: every later write happens after this moment.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    FileVersion version;
    version.exists = true;
    version.identity = IdentityOf(info);
    version.takenNs = Nanoseconds(now);
    return version;
}

bool ChangedOnDisk(const std::string& path, const FileVersion& seen) {
    // Non-blocking, so that a FIFO put in the file's place cannot hang the check.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) {
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        return missing ? seen.exists : true;
    }
    struct stat info {};
    if (!seen.exists || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return true;
    }
    if (IdentityOf(info) == seen.identity && StampsSettled(seen)) {
        return false;
    }
    const std::optional<Sha256Digest> now = DigestOfRest(fd.Get());
    return !now || *now != seen.digest;
}

} // namespace zlk
