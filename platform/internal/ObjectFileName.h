#pragma once

#include <string>

namespace platform {

// The host file name that stands for a Windows object name (a mutex, a service) inside one folder of the machine
// root. Letters, digits, '-' and '_' stand for themselves; every other UTF-16 unit becomes "%XXXX" (hex), so no name
// can hold a separator, start with a dot, or reach outside its folder. An encoding too long for one file name is
// shortened to its start, '~' and two 64-bit hashes of the whole name.
class ObjectFileName {
public:
    // "" for an empty name or one that holds NUL.
    static std::string encode(const std::u16string& name);
};

}  // namespace platform
