#pragma once

#include <string>

#include "platform/internal/ServiceBehaviour.h"

namespace platform {

// A service's behaviour file in the machine root, which the testing library makes the service's behaviour (see
// ServiceBehaviourFile.cpp for the format).
struct ServiceBehaviourFile {
    // A missing file is the default. False with *problem set when the file exists but cannot be read or holds a
    // malformed line.
    static bool read(const std::string& path, ServiceBehaviour* out, std::string* problem);
};

}  // namespace platform
