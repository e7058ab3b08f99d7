#pragma once

#include <cstdint>
#include <cstring>

namespace duzAviv {

// Network-order fields are read and written only here; memcpy keeps every access free of alignment demands.

inline std::uint16_t loadBigEndian16(const std::uint8_t (&field)[2]) {
    std::uint8_t bytes[2];
    std::memcpy(bytes, field, sizeof bytes);
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

inline void storeBigEndian16(std::uint8_t (&field)[2], unsigned int value) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    std::memcpy(field, bytes, sizeof bytes);
}

}  // namespace duzAviv
