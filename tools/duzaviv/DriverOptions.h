#pragma once

#include <string>
#include <vector>

namespace duzaviv {

// What `duzaviv driver` was asked to do.
struct DriverOptions {
    enum class Action { Status, Install, Remove };

    bool help = false;
    Action action = Action::Status;

    static DriverOptions parse(const std::vector<std::string>& arguments);
    static const char* usage();
};

}  // namespace duzaviv
