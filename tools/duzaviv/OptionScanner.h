#pragma once

#include <functional>
#include <string>
#include <vector>

#include "OptionTable.h"

namespace duzaviv {

// getopt_long over a command's own arguments, with its errors turned into UsageErrors that name the command.
// Options and operands may come in any order, as in ping; "--" ends the options.
class OptionScanner {
public:
    // Receives each option's code (its row's code in the table) and its value (null when none).
    typedef std::function<void(int code, const char* value)> Handler;

    // Returns the operands in their order.
    static std::vector<std::string> scan(const std::string& command, const std::vector<std::string>& arguments,
                                         const OptionTable& table, const Handler& handler);

    // The canonical text of an address given for an option (or operand) named what, or a UsageError saying what to
    // give instead.
    static std::string macArgument(const std::string& command, const std::string& what, const std::string& value);
    static std::string ipv4Argument(const std::string& command, const std::string& what, const std::string& value);
};

}  // namespace duzaviv
