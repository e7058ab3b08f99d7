#pragma once

#include <string>
#include <vector>

namespace duzaviv {

// `duzaviv send`: one frame, given as hex or built by the library, written through NdisDriver.
class SendCommand {
public:
    static int run(const std::vector<std::string>& arguments);
};

}  // namespace duzaviv
