#pragma once

#include <cstddef>
#include <ctime>

namespace zlk {

// Writes the log line stamp "07 Dec 14:05:09." (day, English month name, time, and the dot
// before the milliseconds) for `local` into `buffer`, NUL-terminated. English whatever the
// process locale: a log read by support must not depend on the desktop's language. Returns the
// stamp's length, 0 when it does not fit.
std::size_t FormatLogStamp(const std::tm& local, char* buffer, std::size_t size);

} // namespace zlk
