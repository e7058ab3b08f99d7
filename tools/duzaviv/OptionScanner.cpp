#include "OptionScanner.h"

#include <cctype>

#include "InputText.h"
#include "ToolError.h"

namespace duzaviv {

std::vector<std::string> OptionScanner::scan(const std::string& command, const std::vector<std::string>& arguments,
                                             const OptionTable& table, const Handler& handler) {
    // getopt wants a mutable argv whose first entry is the program; it may permute the entries.
    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.push_back("duzaviv " + command);
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : storage) argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    // A leading ':' makes a missing value return ':' instead of '?'; opterr 0 keeps getopt's own messages away.
    const std::string optionString = std::string(":") + table.shortOptions();
    opterr = 0;
    optind = 0;  // 0 rather than 1: glibc then also forgets the state of an earlier scan
    const int argc = static_cast<int>(storage.size());
    for (;;) {
        const int code = getopt_long(argc, argv.data(), optionString.c_str(), table.longOptions().data(), nullptr);
        if (code == -1) break;
        const std::string typed = argv[optind - 1] != nullptr ? argv[optind - 1] : "";
        if (code == '?') {
            const std::string shown = optopt != 0 && typed.rfind("--", 0) != 0 ? std::string("-") + char(optopt)
                                                                                   : typed;
            throw UsageError(command, "unknown option '" + shown + "'");
        }
        if (code == ':') {
            const bool letter = optopt > 0 && optopt < OptionTable::kLongBase;
            const std::string shown = letter ? std::string("-") + char(optopt) : typed;
            throw UsageError(command, "option '" + shown + "' needs a value");
        }
        handler(table.codeOf(code), optarg);
    }
    return std::vector<std::string>(argv.begin() + optind, argv.end() - 1);
}

std::string OptionScanner::macArgument(const std::string& command, const std::string& what,
                                       const std::string& value) {
    std::string canonical;
    if (!InputText::parseMAC(value, &canonical)) {
        throw UsageError(command, "bad MAC '" + value + "' for " + what +
                                      "; give six pairs of hex digits like 02:00:C6:12:00:01");
    }
    return canonical;
}

std::string OptionScanner::ipv4Argument(const std::string& command, const std::string& what,
                                        const std::string& value) {
    std::string canonical;
    if (!InputText::parseIPv4(value, &canonical)) {
        throw UsageError(command, "bad IPv4 address '" + value + "' for " + what +
                                      "; give it in dotted form like 198.18.0.2");
    }
    return canonical;
}

}  // namespace duzaviv
