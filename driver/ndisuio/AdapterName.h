#pragma once

#include <cstddef>
#include <string>

namespace platform {
namespace ndisuio {

// The adapter name that IOCTL_NDISUIO_OPEN_DEVICE carries: UTF-16LE units without a terminator, naming a Linux
// interface either plainly ("eth0") or as a Windows device name ("\DEVICE\eth0", prefix in any case).
class AdapterName {
public:
    static constexpr std::size_t kMostCharacters = 46;

    // The interface name in UTF-8; false when the payload is not a whole number of units or longer than
    // kMostCharacters (such a name is refused, never cut: cut, it could name another adapter).
    static bool parse(const void* payload, std::size_t bytes, std::string* interfaceName);
};

}  // namespace ndisuio
}  // namespace platform
