#pragma once

#include <ostream>

#include "zol/String.h"

namespace zol {

// GoogleTest prints a String in failure messages as its text, not as bytes.
inline void PrintTo(const String& text, std::ostream* out) { *out << '"' << text.getUTF8String().c_str() << '"'; }

}  // namespace zol
