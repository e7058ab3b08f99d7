#include "AdaptersCommand.h"

#include <cstdio>

#include "AdapterList.h"
#include "OptionScanner.h"
#include "ToolError.h"
#include "ToolVersion.h"

namespace duzaviv {

namespace {

const char kCommand[] = "adapters";

const OptionRow kRows[] = {
    {'V', "-V, --version", "", OptionValue::None, "", "show the version"},
    {'h', "-h, --help", "", OptionValue::None, "", "show this help"},
};
const OptionTable kTable(kRows);

}  // namespace

int AdaptersCommand::run(const std::vector<std::string>& arguments) {
    bool help = false;
    bool version = false;
    const std::vector<std::string> operands =
        OptionScanner::scan(kCommand, arguments, kTable, [&](int code, const char*) {
            if (code == 'h') help = true;
            if (code == 'V') version = true;
        });
    if (help) {
        std::fputs(usage().c_str(), stdout);
        return kExitSuccess;
    }
    if (version) {
        std::fputs(ToolVersion::line(), stdout);
        return kExitSuccess;
    }
    if (!operands.empty()) throw UsageError(kCommand, "it takes no operand ('" + operands[0] + "')");
    std::fputs(AdapterList::lines(AdapterList::query()).c_str(), stdout);
    return kExitSuccess;
}

std::string AdaptersCommand::usage() {
    return "Usage: duzaviv adapters\n"
           "Lists the adapters the driver can bind to, as tcpdump -D lists Ethernet interfaces: a number, the\n"
           "name to give -I, and the state; the usable ones first. The same as duzaviv capture -D.\n"
           "\n" +
           kTable.helpLines() +
           "\n"
           "Exit status: 0 when listed, 2 on bad usage or when the driver cannot list them.\n";
}

const OptionTable& AdaptersCommand::table() { return kTable; }

}  // namespace duzaviv
