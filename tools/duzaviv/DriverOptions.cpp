#include "DriverOptions.h"

#include "OptionScanner.h"
#include "ToolError.h"

namespace duzaviv {

namespace {

const char kCommand[] = "driver";

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

struct NamedAction {
    const char* name;
    DriverOptions::Action action;
};
const NamedAction kActions[] = {
    {"status", DriverOptions::Action::Status},
    {"install", DriverOptions::Action::Install},
    {"remove", DriverOptions::Action::Remove},
};

}  // namespace

DriverOptions DriverOptions::parse(const std::vector<std::string>& arguments) {
    DriverOptions options;
    const std::vector<std::string> operands =
        OptionScanner::scan(kCommand, arguments, "h", kLongOptions, [&options](int code, const char*) {
            if (code == 'h') options.help = true;
        });
    if (options.help) return options;
    if (operands.size() > 1) throw UsageError(kCommand, "more than one action ('" + operands[1] + "')");
    if (operands.empty()) return options;
    for (const NamedAction& named : kActions) {
        if (operands[0] == named.name) {
            options.action = named.action;
            return options;
        }
    }
    throw UsageError(kCommand, "unknown action '" + operands[0] + "'; give status, install or remove");
}

const char* DriverOptions::usage() {
    return "Usage: duzaviv driver [status|install|remove]\n"
           "Shows or changes what the machine has of the ZolrNdisuio protocol driver. The first connection on the\n"
           "machine installs it and the last one removes it; these actions do it by hand.\n"
           "\n"
           "  status   the install count, the service, the driver files, the network component (the default)\n"
           "  install  install and start the driver from the package beside this program; it holds no place in\n"
           "           the install count, so the next connection to close removes it as usual\n"
           "  remove   stop and remove the driver; refused while connections are open\n"
           "  -h, --help  show this help\n"
           "\n"
           "The machine is the root that DUZAVIV_MACHINE names. Exit status: 0 on success, 2 on bad usage or failure.\n";
}

}  // namespace duzaviv
