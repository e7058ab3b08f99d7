#pragma once

#include <string>
#include <vector>

namespace duzaviv {

// `duzaviv ping`: echo requests through duzAviv::Ping, printed as ping prints them.
class PingCommand {
public:
    static int run(const std::vector<std::string>& arguments);
};

}  // namespace duzaviv
