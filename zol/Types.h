#pragma once

#include <cstdint>

namespace zol {

// A UCS-2 code unit: the type the system's wide calls take (16 bits on every target).
#if defined(_WIN32)
typedef wchar_t Char16;
#else
typedef char16_t Char16;
#endif

typedef std::uint8_t Uint8;
typedef std::uint16_t Uint16;
typedef std::uint32_t Uint32;
typedef std::int32_t Int32;

}  // namespace zol
