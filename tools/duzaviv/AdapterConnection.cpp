#include "AdapterConnection.h"

#include "DriverPackageCheck.h"
#include "ToolError.h"
#include "duzAviv/DriverMaintenance.h"

namespace duzaviv {

namespace {

constexpr bool kUseExternalInstaller = false;
constexpr bool kAcceptRebootOnVista64 = false;
constexpr bool kUseTimeouts = true;

const char kLogHint[] = "DUZAVIV_LOG_PRIORITY=failure shows the library's reasons";
const char kTooManyFiles[] = "too many open files; raise the limit with 'ulimit -n'";

}  // namespace

AdapterConnection::AdapterConnection(const std::string& adapter, unsigned short etherType,
                                     unsigned int batchBlockTimeoutMs)
    : driver_(kUseExternalInstaller, kAcceptRebootOnVista64, kUseTimeouts) {
    if (!driver_.IsInstalled()) {
        const DWORD error = GetLastError();
        using duzAviv::DriverMaintenance;
        if (DriverMaintenance::machineRoot().empty()) {
            throw ToolError(kExitFailure, "no usable machine root: " + DriverMaintenance::machineRootProblem());
        }
        const std::string corrupt = DriverMaintenance::corruptServiceRecord();
        if (!corrupt.empty()) {
            throw ToolError(kExitFailure, "the service record " + corrupt +
                                              " is corrupt; 'duzaviv driver remove' clears it");
        }
        const std::string corruptComponent = DriverMaintenance::corruptComponentRecord();
        if (!corruptComponent.empty()) {
            throw ToolError(kExitFailure, "the network component record " + corruptComponent +
                                              " is corrupt; 'duzaviv driver remove' clears it");
        }
        if (error == ERROR_TOO_MANY_OPEN_FILES) {
            throw ToolError(kExitFailure, std::string("cannot open the ZolrNdisuio protocol driver: ") + kTooManyFiles);
        }
        const std::vector<DriverMaintenance::DamagedFile> damaged = DriverMaintenance::damagedFiles();
        if (!damaged.empty()) {
            throw ToolError(kExitFailure, "the state file " + damaged.front().path + " " + damaged.front().problem +
                                              "; 'duzaviv driver remove' clears it");
        }
        const std::string noPackage = DriverPackageCheck::missing();
        if (!noPackage.empty()) throw ToolError(kExitFailure, "cannot install the ZolrNdisuio protocol driver: " + noPackage);
        throw ToolError(kExitFailure, "cannot open the ZolrNdisuio protocol driver (Win32 error " +
                                          std::to_string(error) + "); 'duzaviv driver status' shows what is "
                                          "installed, " + kLogHint);
    }
    if (batchBlockTimeoutMs != kImmediateDelivery && !driver_.SetBatchedDelivery(batchBlockTimeoutMs)) {
        throw ToolError(kExitFailure, "the driver refused batched delivery on '" + adapter + "' (Win32 error " +
                                          std::to_string(GetLastError()) + ")");
    }
    if (!driver_.BindToDevice(zol::String(adapter.c_str()))) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED) {
            throw ToolError(kExitFailure, "binding to '" + adapter +
                                              "' needs root or CAP_NET_RAW; run duzaviv as root (sudo duzaviv ...)");
        }
        if (error == ERROR_TOO_MANY_OPEN_FILES) {
            throw ToolError(kExitFailure, "cannot bind to adapter '" + adapter + "': " + kTooManyFiles);
        }
        throw ToolError(kExitFailure, "cannot bind to adapter '" + adapter + "' (Win32 error " +
                                          std::to_string(error) + "); " + kLogHint);
    }
    if (etherType != kEveryEtherType && !driver_.SetEthType(etherType)) {
        throw ToolError(kExitFailure, "the driver refused the EtherType filter on '" + adapter + "'; " + kLogHint);
    }
}

void AdapterConnection::close() {
    if (driver_.Close()) return;
    const DWORD error = GetLastError();
    const std::string reason =
        error == ERROR_TOO_MANY_OPEN_FILES ? "too many open files" : "Win32 error " + std::to_string(error);
    throw ToolError(kExitFailure, "closing the last connection left the ZolrNdisuio driver installed (" + reason +
                                      "); 'duzaviv driver remove' removes it");
}

}  // namespace duzaviv
