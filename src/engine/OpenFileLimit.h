#pragma once

#include <cstdint>

namespace zlk {

// Raises this process's soft limit on open files to its hard limit and returns the soft limit
// now in effect. Every device exchange in flight holds a socket and a wake-up pair, so a fleet
// of thousands runs out of a desktop's usual 1,024 long before it runs out of anything else.
// Never lowers the limit; a refused raise leaves it as it was.
std::uint64_t RaiseOpenFileLimit();

} // namespace zlk
