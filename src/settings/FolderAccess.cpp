#include "settings/FolderAccess.h"

#include "log/LogManager.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace zlk {

bool IsFolderAccessible(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        Log("GetFileSecurity failed: %d\n", errno);
        return false;
    }
    // Read access to a plain file is no use where a folder is wanted.
    if (!S_ISDIR(info.st_mode)) {
        return false;
    }
    if (::access(path.c_str(), R_OK | X_OK) != 0) {
        if (errno != EACCES && errno != EROFS) {
            Log("AccessCheck failed: %d\n", errno);
        }
        return false;
    }
    return true;
}

} // namespace zlk
