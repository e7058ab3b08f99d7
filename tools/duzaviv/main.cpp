#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "AdaptersCommand.h"
#include "ArpingCommand.h"
#include "CaptureCommand.h"
#include "DriverCommand.h"
#include "PingCommand.h"
#include "SendCommand.h"
#include "SignalFlag.h"
#include "StandardStreams.h"
#include "ToolError.h"
#include "ToolVersion.h"

namespace {

struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>& arguments);
};

const Command kCommands[] = {
    {"ping", &duzaviv::PingCommand::run},
    {"arping", &duzaviv::ArpingCommand::run},
    {"capture", &duzaviv::CaptureCommand::run},
    {"send", &duzaviv::SendCommand::run},
    {"driver", &duzaviv::DriverCommand::run},
    {"adapters", &duzaviv::AdaptersCommand::run},
};

const char kUsage[] =
    "Usage: duzaviv COMMAND [options]\n"
    "Puts raw Ethernet frames on one adapter and takes frames off it, beside the system's own TCP/IP stack,\n"
    "through the duzAviv library and its ZolrNdisuio protocol driver.\n"
    "\n"
    "Commands:\n"
    "  ping     ICMP echo at layer 2: duzaviv ping -I ADAPTER [-c COUNT] DEST\n"
    "  arping   ARP requests, duplicate address detection, announcements: duzaviv arping -I ADAPTER DEST\n"
    "  capture  show or record the frames that arrive: duzaviv capture -I ADAPTER [-w FILE] [EXPRESSION]\n"
    "  send     write a frame (hex or built) or replay a pcap file: duzaviv send -I ADAPTER -r FILE\n"
    "  driver   what the machine has of the protocol driver, and its install and removal by hand\n"
    "  adapters the adapters the driver can bind to, as tcpdump -D lists them\n"
    "\n"
    "'duzaviv COMMAND --help' describes each one. Moving frames needs root or CAP_NET_RAW.\n"
    "Environment: DUZAVIV_MACHINE names the machine root (installed driver, install count);\n"
    "DUZAVIV_LOG_PRIORITY (trace, detail, info, warning, failure) shows the library's own messages,\n"
    "which are off by default.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return duzaviv::kExitFailure;
    }
    const std::string name = argv[1];
    if (name == "-h" || name == "--help" || name == "help") {
        std::fputs(kUsage, stdout);
        return duzaviv::kExitSuccess;
    }
    if (name == "-V" || name == "--version") {
        std::fputs(duzaviv::ToolVersion::line(), stdout);
        return duzaviv::kExitSuccess;
    }
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    // Before any thread starts: Ctrl-C, SIGTERM, SIGHUP and SIGQUIT then end every command through its own path,
    // which closes its connection, instead of killing the process with the connection open.
    duzaviv::SignalFlag::install();
    duzaviv::StandardStreams::install();
    try {
        for (const Command& command : kCommands) {
            if (name == command.name) return command.run(arguments);
        }
        throw duzaviv::UsageError("", "unknown command '" + name + "'");
    } catch (const duzaviv::StopSignalled&) {
        // Stopped before it had anything to report or close, as asked.
        return duzaviv::kExitSuccess;
    } catch (const duzaviv::ToolError& error) {
        std::fprintf(stderr, "duzaviv: %s\n", error.what());
        return error.exitCode();
    } catch (const std::bad_alloc&) {
        std::fputs("duzaviv: out of memory\n", stderr);
        return duzaviv::kExitFailure;
    }
}
