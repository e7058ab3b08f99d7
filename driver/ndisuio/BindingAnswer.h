#pragma once

#include <cstddef>
#include <string>

namespace platform {
namespace ndisuio {

// The answer of IOCTL_NDISUIO_QUERY_BINDING for one adapter: its NDISUIO_QUERY_BINDING, then its device name
// ("\DEVICE\" and the interface's) and its description (the interface's name), both UTF-16LE.
class BindingAnswer {
public:
    static constexpr const char* kDevicePrefix = "\\DEVICE\\";

    // The bytes the answer for this interface takes.
    static std::size_t size(const std::string& interfaceName);
    // Writes the answer into output, which holds size(interfaceName) bytes.
    static void write(unsigned int index, const std::string& interfaceName, void* output);
};

}  // namespace ndisuio
}  // namespace platform
