#pragma once

#include <string>

namespace zlk {

// True when `path` is a folder this process may list and enter (read and search permission,
// access(R_OK | X_OK)). A path that cannot be examined logs "GetFileSecurity failed: %d\n"
// with errno; a check that cannot run logs "AccessCheck failed: %d\n"; a denial or a path that
// is not a folder gives false without a log line. Any thread; never throws.
bool IsFolderAccessible(const std::string& path);

} // namespace zlk
