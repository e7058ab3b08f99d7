#pragma once

#include <string>
#include <vector>

namespace duzaviv {

// `duzaviv arping`: ARP requests, duplicate address detection and announcements, printed as iputils arping prints.
class ArpingCommand {
public:
    static int run(const std::vector<std::string>& arguments);
};

}  // namespace duzaviv
