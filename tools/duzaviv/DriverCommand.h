#pragma once

#include <string>
#include <vector>

namespace duzaviv {

// `duzaviv driver`: the driver's state on the machine, and its install and removal by hand.
class DriverCommand {
public:
    static int run(const std::vector<std::string>& arguments);
};

}  // namespace duzaviv
