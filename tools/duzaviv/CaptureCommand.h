#pragma once

#include <string>
#include <vector>

namespace duzaviv {

// `duzaviv capture`: frames read through NdisDriver, shown a line each or written to a pcap file.
class CaptureCommand {
public:
    static int run(const std::vector<std::string>& arguments);
};

}  // namespace duzaviv
