/*
 * Turns the leading text into a long the way atol does, but clamps at the long limits instead of
 * overflowing.
 */
#include "webproto/NumberText.h"

#include <cctype>
#include <climits>
#include <cstddef>

namespace zlk {

long ReadLong(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
        const int digit = text[i] - '0';
        // Stops before value * 10 + digit would pass LONG_MAX. With a 64-bit long, nineteen 9s
        // would overflow, so "-9999999999999999999" gives LONG_MIN.
        if (value > (LONG_MAX - digit) / 10) {
            return negative ? LONG_MIN : LONG_MAX;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

} // namespace zlk
