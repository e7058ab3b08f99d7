#pragma once

#include <string>
#include <vector>

#include "OptionTable.h"

namespace duzaviv {

// duzaviv adapters: the adapters the driver can bind to, as tcpdump -D lists Ethernet interfaces.
class AdaptersCommand {
public:
    static int run(const std::vector<std::string>& arguments);
    static std::string usage();
    static const OptionTable& table();
};

}  // namespace duzaviv
