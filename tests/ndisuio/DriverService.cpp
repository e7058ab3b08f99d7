#include "DriverService.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace ndisuio_tests {
namespace {

const char kMachineVariable[] = "DUZAVIV_MACHINE";
const char kDriversFolder[] = "drive_c/Windows/System32/drivers";
const char kImage[] = "ZolrNdisuio.sys";
const char16_t kServiceName[] = u"ZolrNdisuio";
const char16_t kImagePath[] = u"\\SystemRoot\\System32\\drivers\\ZolrNdisuio.sys";

std::string executableFolder() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

}  // namespace

std::string DriverService::stagedPackage(const std::string& architecture) {
    return executableFolder() + "/drivers/zolrndisuio/" + architecture;
}

DriverService::DriverService() : root_("ndisuio-machine") {
    if (const char* previous = std::getenv(kMachineVariable)) {
        hadMachine_ = true;
        previousMachine_ = previous;
    }
    setenv(kMachineVariable, root_.path().c_str(), 1);
    const std::filesystem::path drivers = std::filesystem::path(root_.path()) / kDriversFolder;
    std::filesystem::create_directories(drivers);
    std::filesystem::copy_file(stagedPackage("x64") + "/" + kImage, drivers / kImage);

    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager_ == nullptr) throw std::runtime_error("OpenSCManagerW failed: " + std::to_string(GetLastError()));
    service_ = CreateServiceW(manager_, kServiceName, kServiceName, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                              SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, kImagePath, nullptr, nullptr, nullptr,
                              nullptr, nullptr);
    if (service_ == nullptr) throw std::runtime_error("CreateServiceW failed: " + std::to_string(GetLastError()));
    if (!start()) throw std::runtime_error("StartServiceW failed: " + std::to_string(GetLastError()));
}

DriverService::~DriverService() {
    if (service_ != nullptr) {
        stop();
        DeleteService(service_);
        CloseServiceHandle(service_);
    }
    if (manager_ != nullptr) CloseServiceHandle(manager_);
    if (hadMachine_) {
        setenv(kMachineVariable, previousMachine_.c_str(), 1);
    } else {
        unsetenv(kMachineVariable);
    }
}

bool DriverService::start() { return StartServiceW(service_, 0, nullptr) != FALSE; }

bool DriverService::stop() {
    SERVICE_STATUS status = {};
    return ControlService(service_, SERVICE_CONTROL_STOP, &status) != FALSE;
}

}  // namespace ndisuio_tests
