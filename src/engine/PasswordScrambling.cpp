/*
 * Turns a password into hexadecimal text by an XOR with a fixed key, and back again. The XORed
 * bytes are the password's length followed by its bytes, repeated until at least one key length is
 * filled. Unscrambling reads the length byte and keeps only that many of the bytes after it.
 */
#include "engine/PasswordScrambling.h"

#include <algorithm>
#include <optional>

namespace zlk {
namespace {

constexpr std::string_view kKey = "9F2A7C41D0B6e358";

// Accepts both letter cases, although ScramblePassword writes only lowercase.
std::optional<unsigned> HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return std::nullopt;
}

} // namespace

std::string ScramblePassword(std::string_view password) {
    std::size_t length = password.size();
    if (length == 0 || length > kMaxPasswordLength) {
        return {};
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    // One cycle is the length byte plus the password. For "ab" the cycle is 3 and count is max(16,
    // 3) = 16, so the plain bytes run 2,'a','b',2,'a','b',... and give 32 hex digits.
    std::size_t cycle = length + 1;
    std::size_t count = std::max(kKey.size(), cycle);
    std::string text;
    text.reserve(2 * count);
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t i = k % cycle;
        auto plain = static_cast<unsigned char>(i == 0 ? length : password[i - 1]);
        auto byte =
            static_cast<unsigned char>(plain ^ static_cast<unsigned char>(kKey[k % kKey.size()]));
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

std::string UnscramblePassword(std::string_view stored) {
    if (stored.size() < 2 * kKey.size() || stored.size() % 2 != 0) {
        return {};
    }
    std::string bytes;
    bytes.reserve(stored.size() / 2);
    for (std::size_t j = 0; j < stored.size() / 2; ++j) {
        auto high = HexDigit(stored[2 * j]);
        auto low = HexDigit(stored[2 * j + 1]);
        if (!high || !low) {
            // A hand-edited value that is not hexadecimal cannot be a stored password.
            return {};
        }
        unsigned value = (*high << 4) | *low;
        bytes.push_back(
            static_cast<char>(value ^ static_cast<unsigned char>(kKey[j % kKey.size()])));
    }
    auto length = static_cast<unsigned char>(bytes[0]);
    if (length >= 0x80) {
        return {};
    }
    // Repeats of the cycle after the first are ignored. The min guards against a length byte
    // larger than what follows, and a zero byte ends the password early.
    std::string password = bytes.substr(1, std::min<std::size_t>(length, bytes.size() - 1));
    std::size_t zero = password.find('\0');
    if (zero != std::string::npos) {
        password.resize(zero);
    }
    return password;
}

} // namespace zlk
