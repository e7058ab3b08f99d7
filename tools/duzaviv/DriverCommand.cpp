/*
 * Installs, removes or reports on the capture driver by way of DriverMaintenance, and puts the
 * outcome into words. run() answers help and version first, then insists on a usable machine root
 * before it starts one of the three actions. install() and remove() begin with refuseWhileInUse(),
 * so that neither touches a driver that living connections hold; status() changes nothing itself
 * and prints what it finds. Success is a return of kExitSuccess, while refusals and failures leave
 * as a ToolError.
 */
#include "DriverCommand.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DriverOptions.h"
#include "DriverPackageCheck.h"
#include "ToolError.h"
#include "ToolVersion.h"
#include "duzAviv/DriverMaintenance.h"

namespace duzaviv {

namespace {

using duzAviv::DriverMaintenance;

const char kLogHint[] = "DUZAVIV_LOG_PRIORITY=failure shows the library's reasons";
const char kRemoveClears[] = "'duzaviv driver remove' clears it";

std::string damageLine(const DriverMaintenance::DamagedFile& file) { return file.path + " " + file.problem; }

// No files give an empty text, and callers rely on that: status() and refuseWhileInUse() test it
// to tell a count lost to damaged files from one lost to a system error. Two files come out as
// "path problem; path problem".
std::string damageList(const std::vector<DriverMaintenance::DamagedFile>& files) {
    std::string told;
    for (const DriverMaintenance::DamagedFile& file : files) told += (told.empty() ? "" : "; ") + damageLine(file);
    return told;
}

// Unknown leaves the switch for the lines below, where the error number is shown and, if the
// service manager could not be reached, named as its answer. The corrupt state names the record
// and the command that clears it, as the reader has to act on it.
std::string serviceText(const DriverMaintenance::Service& service) {
    using State = DriverMaintenance::ServiceState;
    switch (service.state) {
        case State::Corrupt: return "corrupt (" + service.corruptRecord + " cannot be read; " + kRemoveClears + ")";
        case State::NotInstalled: return "not installed";
        case State::Running: return "running";
        case State::Stopped: return "stopped";
        case State::Starting: return "starting";
        case State::Stopping: return "stopping";
        case State::Other: return "state " + std::to_string(service.currentState);
        case State::Unknown: break;
    }
    if (service.managerUnreachable) {
        return "unknown (the service manager answered error " + std::to_string(service.error) + ")";
    }
    return "unknown (error " + std::to_string(service.error) + ")";
}

std::string componentText(const DriverMaintenance::Component& component) {
    using State = DriverMaintenance::ComponentState;
    switch (component.state) {
        case State::Corrupt:
            return "corrupt (" + component.corruptRecord + " cannot be read; " + kRemoveClears + ")";
        case State::Registered: return "registered";
        case State::NotRegistered: return "not registered";
        case State::Unknown: break;
    }
    return "unknown (the network configuration answered " + std::to_string(component.answer) + ")";
}

// A path that could not be worked out is told apart from a known path with no file at it: the
// first has nothing to print, the second prints the path with "(absent)".
std::string fileLine(const char* what, const DriverMaintenance::PlacedFile& file) {
    if (!file.known) return std::string(what) + ": unknown path";
    return std::string(what) + ": " + file.path + (file.present ? "" : " (absent)");
}

// The folders an install looks at for the driver package, in their order up to the one it takes.
std::string packageFolders(const DriverMaintenance::Package& package) {
    // The folder taken is kept apart from those searched in vain, so it is added last: with a and
    // b searched and c found the text is "a, b, c", without c it is "a, b".
    std::string folders;
    for (const std::string& folder : package.searched) folders += (folders.empty() ? "" : ", ") + folder;
    if (package.found) folders += (folders.empty() ? "" : ", ") + package.folder;
    return folders;
}

int status() {
    const DriverMaintenance::Status status = DriverMaintenance::status();
    // Without a machine root the lines below would describe nothing real, so the report stops with
    // the reason before it prints anything.
    if (status.machineRoot.empty()) {
        throw ToolError(kExitFailure, "no usable machine root: " + DriverMaintenance::machineRootProblem());
    }
    std::printf("machine root: %s\n", status.machineRoot.c_str());
    // A negative number means that the holders could not be counted. Damaged files are then given
    // as the reason if there are any, otherwise the error of the shared section.
    const long count = status.count.living;
    const std::string unreadable = damageList(status.count.damage);
    if (count < 0 && !unreadable.empty()) {
        std::printf("install count: unknown (%s)\n", unreadable.c_str());
    } else if (count < 0) {
        std::printf("install count: unknown (the shared section answered error %lu)\n",
                    static_cast<unsigned long>(status.count.error));
    } else {
        std::printf("install count: %ld\n", count);
    }
    const std::string serviceName = DriverMaintenance::serviceName();
    std::printf("service %s: %s\n", serviceName.c_str(), serviceText(status.service).c_str());
    // This hint needs a count of exactly 0: a negative one is unknown, and connections may then
    // still be open. A corrupt record is left out because its own line already says how to clear
    // it.
    if (count == 0 && status.service.state != DriverMaintenance::ServiceState::NotInstalled &&
        status.service.state != DriverMaintenance::ServiceState::Corrupt) {
        std::printf("  installed with no connection open: left by 'duzaviv driver install', or by a process that died "
                    "holding it; the next connection to close, or 'duzaviv driver remove', removes it\n");
    }
    std::printf("%s\n", fileLine("driver image", status.driverImage).c_str());
    std::printf("%s\n", fileLine("INF", status.inf).c_str());
    std::printf("%s\n", fileLine("PNF", status.pnf).c_str());
    std::printf("network component %s: %s\n", DriverMaintenance::componentId().c_str(),
                componentText(status.component).c_str());
    if (status.package.found) {
        std::printf("driver package: %s\n", status.package.folder.c_str());
    } else {
        std::printf("driver package: none with a %s folder in %s (%s may name one)\n",
                    status.package.architectureFolder.c_str(), packageFolders(status.package).c_str(),
                    status.package.folderVariable.c_str());
    }
    // Printed last and one line per file, so damage shows up here even when the install count
    // above could be read.
    for (const DriverMaintenance::DamagedFile& file : status.damaged)
        std::printf("damaged: %s; %s\n", damageLine(file).c_str(), kRemoveClears);
    return kExitSuccess;
}

// Counted from the living holders: a connection of a process that died holds nothing.
void refuseWhileInUse(const char* action) {
    // Returns quietly for a count of 0 alone. A count that cannot be had refuses the action just
    // as living holders do, because the driver might be in use. The action's name goes into the
    // message for living holders.
    const DriverMaintenance::InstallCount count = DriverMaintenance::installCount();
    const std::string unreadable = damageList(count.damage);
    if (count.living < 0 && !unreadable.empty()) {
        // Whoever still holds the driver counts in the file that was there before: removing anything could pull
        // the driver from under them.
        throw ToolError(kExitFailure, "cannot count the connections that hold the driver: " + unreadable +
                                          "; move it away once no program uses the driver");
    }
    if (count.living < 0) {
        throw ToolError(kExitFailure, "cannot count the connections that hold the driver (error " +
                                          std::to_string(count.error) + "); 'duzaviv driver status' shows why");
    }
    if (count.living > 0) {
        throw ToolError(kExitFailure, "cannot " + std::string(action) + " the driver while " +
                                          std::to_string(count.living) +
                                          " connection(s) hold it; the last one to close removes it");
    }
}

int install() {
    // Comes before the look at the service, so a driver that is running and held by connections is
    // refused here; one that is running with no holder gets the "already installed" answer below.
    refuseWhileInUse("install");
    const std::string serviceName = DriverMaintenance::serviceName();
    // Asked before the package is looked for, so a driver that already runs counts as success even
    // where no package can be found.
    if (DriverMaintenance::service().state == DriverMaintenance::ServiceState::Running) {
        std::printf("%s is already installed and running\n", serviceName.c_str());
        return kExitSuccess;
    }
    // An empty text means that nothing is missing; otherwise it is the whole message, more exact
    // than the general failure further down.
    const std::string noPackage = DriverPackageCheck::missing();
    if (!noPackage.empty()) throw ToolError(kExitFailure, noPackage);
    switch (DriverMaintenance::install()) {
        // The service can have been started since the look above, by another process for example,
        // so the same answer is given here too.
        case DriverMaintenance::InstallOutcome::AlreadyRunning:
            std::printf("%s is already installed and running\n", serviceName.c_str());
            return kExitSuccess;
        case DriverMaintenance::InstallOutcome::Installed: break;
        case DriverMaintenance::InstallOutcome::Failed:
            throw ToolError(kExitFailure, std::string("installing the driver failed; ") + kLogHint);
    }
    std::printf("installed and started %s\n", serviceName.c_str());
    return kExitSuccess;
}

int remove() {
    refuseWhileInUse("remove");
    const DriverMaintenance::Removal removal = DriverMaintenance::remove();
    using Outcome = DriverMaintenance::RemovalOutcome;
    // Handled before the list of cleared files, so this error is all that is told. The errno
    // travels inside the result, as the global one may have changed since the attempt.
    if (removal.outcome == Outcome::DamageNotCleared) {
        throw ToolError(kExitFailure, "cannot repair " + damageLine(removal.notCleared) + ": " +
                                          std::strerror(removal.clearErrno) + "; move it away by hand");
    }
    // Told before the outcome is looked at, because these files are gone even if the removal
    // itself then ends in an error.
    for (const DriverMaintenance::DamagedFile& file : removal.cleared)
        std::printf("removed %s\n", damageLine(file).c_str());
    const std::string serviceName = DriverMaintenance::serviceName();
    switch (removal.outcome) {
        case Outcome::CorruptServiceRecordKept:
            throw ToolError(kExitFailure, "cannot remove the corrupt service record " + removal.corruptServiceRecord +
                                              " (error " + std::to_string(removal.error) + ")");
        case Outcome::NothingInstalled:
            // Having nothing installed is a success with three wordings: a corrupt service record
            // was removed, damaged files were cleared and listed above, or there was nothing at
            // all to do.
            if (!removal.corruptServiceRecord.empty()) {
                std::printf("removed the corrupt service record %s\n", removal.corruptServiceRecord.c_str());
            } else if (!removal.cleared.empty()) {
                std::printf("%s is not installed; nothing else to remove\n", serviceName.c_str());
            } else {
                std::printf("%s is not installed; nothing to remove\n", serviceName.c_str());
            }
            return kExitSuccess;
        case Outcome::Held:
            // Taken since the count above: the last connection to close removes it.
            refuseWhileInUse("remove");
            [[fallthrough]];
        case Outcome::Failed:
        case Outcome::DamageNotCleared:
            throw ToolError(kExitFailure, std::string("removing the driver failed; 'duzaviv driver status' shows "
                                                      "what is left, ") + kLogHint);
        // Leaves the switch for the closing message, so "stopped and removed" is printed for this
        // outcome alone.
        case Outcome::Removed: break;
    }
    std::printf("stopped and removed %s\n", serviceName.c_str());
    return kExitSuccess;
}

}  // namespace

int DriverCommand::run(const std::vector<std::string>& arguments) {
    const DriverOptions options = DriverOptions::parse(arguments);
    if (options.help) {
        // Help also shows which folders would be searched on this machine, the chosen one last. It
        // comes before the machine root check, so it can be read where that root is unusable.
        const DriverMaintenance::Package package = DriverMaintenance::package();
        std::fputs(DriverOptions::usage().c_str(), stdout);
        std::printf("The driver package is the first folder with a %s folder of: the program's drivers/zolrndisuio,\n"
                    "the folder %s names, the one installed with the library. Here: %s\n",
                    package.architectureFolder.c_str(), package.folderVariable.c_str(), packageFolders(package).c_str());
        return kExitSuccess;
    }
    if (options.version) {
        std::fputs(ToolVersion::line(), stdout);
        return kExitSuccess;
    }
    // Every action works on the machine root: one that is refused is said so before anything else.
    if (DriverMaintenance::machineRoot().empty()) {
        throw ToolError(kExitFailure, "no usable machine root: " + DriverMaintenance::machineRootProblem());
    }
    switch (options.action) {
        case DriverOptions::Action::Install: return install();
        case DriverOptions::Action::Remove: return remove();
        // Status leaves the switch and is run by the return below, which also gives the function a
        // result on every path.
        case DriverOptions::Action::Status: break;
    }
    return status();
}

}  // namespace duzaviv
