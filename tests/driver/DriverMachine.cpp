/*
 * Points DUZAVIV_MACHINE at a directory inside a temporary root on construction and puts the
 * earlier state back on destruction. The variable belongs to the whole process, so child processes
 * started in between inherit it. Objects whose lives overlap must end in reverse order of
 * creation.
 */
#include "DriverMachine.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/Advapi32.h"
#include "platform/Win32.h"

namespace driver_tests {

namespace {
constexpr char kMachineVariable[] = "DUZAVIV_MACHINE";
}

DriverMachine::DriverMachine() : root_("duzaviv-driver") {
    const char* previous = std::getenv(kMachineVariable);
    hadMachine_ = previous != nullptr;
    // Copied, since the setenv below may invalidate the pointer from getenv.
    if (hadMachine_) previousMachine_ = previous;
    setenv(kMachineVariable, (root_.path() + "/machine").c_str(), 1);
}

DriverMachine::~DriverMachine() {
    // The flag keeps a variable that was set but empty apart from an unset one.
    if (hadMachine_)
        setenv(kMachineVariable, previousMachine_.c_str(), 1);
    else
        unsetenv(kMachineVariable);
}

std::string DriverMachine::listing() const {
    std::vector<std::string> paths;
    const std::filesystem::path machine = root_.path() + "/machine";
    std::error_code error;
    // A machine directory not yet created yields the end iterator, hence an empty listing.
    for (auto it = std::filesystem::recursive_directory_iterator(machine, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file()) paths.push_back(std::filesystem::relative(it->path(), machine).string());
    }
    std::sort(paths.begin(), paths.end());
    std::string text;
    for (const std::string& path : paths) text += path + "\n";
    return text;
}

bool DriverMachine::serviceExists() const {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // False also covers a manager or service that could not be opened.
    if (manager == nullptr) return false;
    SC_HANDLE service = OpenServiceA(manager, "ZolrNdisuio", SERVICE_QUERY_STATUS);
    const bool exists = service != nullptr;
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return exists;
}

}  // namespace driver_tests
