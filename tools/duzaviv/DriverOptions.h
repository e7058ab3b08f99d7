#pragma once

#include <string>
#include <vector>

#include "OptionTable.h"

namespace duzaviv {

// What `duzaviv driver` was asked to do.
struct DriverOptions {
    enum class Action { Status, Install, Remove };

    bool help = false;
    bool version = false;
    Action action = Action::Status;

    static DriverOptions parse(const std::vector<std::string>& arguments);
    static std::string usage();
    static const OptionTable& table();
};

}  // namespace duzaviv
