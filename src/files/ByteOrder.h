#pragma once

#include <cstdint>
#include <string_view>

namespace zlk {

// 32-bit integers at a byte offset of a header; the caller has checked the bounds.
inline std::uint32_t LoadBigEndian32(std::string_view bytes, std::size_t offset) {
    auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i]));
    };
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

inline std::uint32_t LoadLittleEndian32(std::string_view bytes, std::size_t offset) {
    auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i]));
    };
    return (byte(3) << 24) | (byte(2) << 16) | (byte(1) << 8) | byte(0);
}

} // namespace zlk
