#pragma once

#include <string_view>

namespace zlk {

// Reads a number the way atol does: leading blanks, an optional sign, then digits; anything
// unreadable is 0. Saturates instead of overflowing.
long ReadLong(std::string_view text);

} // namespace zlk
