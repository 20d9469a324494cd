#pragma once

#include <string>
#include <string_view>

namespace zlk {

// Passwords in the device list file are stored as a repeating XOR with a fixed key, written
// as hexadecimal digits. It keeps passwords from being read at a glance; it is not encryption.

inline constexpr std::size_t kMaxPasswordLength = 99;

// 2 * max(16, L + 1) lowercase hex digits for a password of L bytes; empty text when L is 0
// or above kMaxPasswordLength.
std::string ScramblePassword(std::string_view password);

// The password back from its stored text; empty for anything Scramble cannot have written
// (short, odd length, not hexadecimal, a length byte of 0x80 or more).
std::string UnscramblePassword(std::string_view stored);

} // namespace zlk
