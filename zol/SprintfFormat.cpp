#include "zol/SprintfFormat.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace zol {

String SprintfFormat(const char* format, ...) {
    char small[128];
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int needed = std::vsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
    if (needed < 0) {
        va_end(again);
        return String();
    }
    if (static_cast<std::size_t>(needed) < sizeof small) {
        va_end(again);
        return String(small);
    }
    std::vector<char> large(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(large.data(), large.size(), format, again);
    va_end(again);
    return String(large.data());
}

}  // namespace zol
