/*
 * Formats the fixed-width date part of a log line, with English month names whatever the locale.
 */
#include "log/LogStamp.h"

#include <array>
#include <cstdio>

namespace zlk {

std::size_t FormatLogStamp(const std::tm& local, char* buffer, std::size_t size) {
    // By hand, not strftime's %b, which follows the process locale.
    static constexpr std::array<const char*, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* month = local.tm_mon >= 0 && local.tm_mon < 12
                            ? kMonths[static_cast<std::size_t>(local.tm_mon)]
                            : "???";
    const int length = std::snprintf(buffer, size, "%02d %s %02d:%02d:%02d.", local.tm_mday, month,
                                     local.tm_hour, local.tm_min, local.tm_sec);
    // snprintf reports the length it needed, so a 16-character stamp needs a size of at least 17;
    // otherwise 0 is returned.
    return length > 0 && static_cast<std::size_t>(length) < size ? static_cast<std::size_t>(length)
                                                                 : 0;
}

} // namespace zlk
