#include "DriverOptions.h"

#include "OptionScanner.h"
#include "ToolError.h"

namespace duzaviv {

namespace {

const char kCommand[] = "driver";

const OptionRow kRows[] = {
    {'V', "-V, --version", "", OptionValue::None, "", "show the version"},
    {'h', "-h, --help", "", OptionValue::None, "", "show this help"},
};
const OptionTable kTable(kRows);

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
        OptionScanner::scan(kCommand, arguments, kTable, [&options](int code, const char*) {
            if (code == 'h') options.help = true;
            if (code == 'V') options.version = true;
        });
    if (options.help || options.version) return options;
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

std::string DriverOptions::usage() {
    return "Usage: duzaviv driver [status|install|remove]\n"
           "Shows or changes what the machine has of the ZolrNdisuio protocol driver. The first connection on the\n"
           "machine installs it and the last one removes it; these actions do it by hand.\n"
           "\n"
           "  status   the install count, the service, the driver files, the network component (the default)\n"
           "  install  install and start the driver from its package (below); it holds no place in\n"
           "           the install count, so the next connection to close removes it as usual\n"
           "  remove   stop and remove the driver; refused while connections are open\n"
           "\n" +
           kTable.helpLines() +
           "\n"
           "The machine is the root that DUZAVIV_MACHINE names. Exit status: 0 on success, 2 on bad usage or failure.\n";
}

const OptionTable& DriverOptions::table() { return kTable; }

}  // namespace duzaviv
