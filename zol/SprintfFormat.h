#pragma once

#include "zol/Export.h"
#include "zol/String.h"

namespace zol {

// A String formatted with the C library's printf conversions.
ZOL_API String SprintfFormat(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace zol
