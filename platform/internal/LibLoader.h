#pragma once

#include <string>

#include "platform/Types.h"

namespace platform {

// Modules are the loaded objects of the process: the program and its shared libraries. A module's handle is the
// address its object is loaded at.
class LibLoader {
public:
    // The module that holds the address; null when no loaded object does.
    static HMODULE moduleOf(const void* address);
    // The absolute host path of the module's file; false when the handle is no loaded object's.
    static bool fileOf(HMODULE module, std::string* host);
};

}  // namespace platform
