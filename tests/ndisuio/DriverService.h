#pragma once

#include <string>

#include "TempDir.h"
#include "platform/Win32.h"
#include "platform/Advapi32.h"

namespace ndisuio_tests {

// A fresh machine root (DUZAVIV_MACHINE) holding the driver image from the package that the build staged beside
// this executable, with the kernel service "ZolrNdisuio" created and running; stopped, deleted and the variable
// restored on destruction.
class DriverService {
public:
    DriverService();
    ~DriverService();
    DriverService(const DriverService&) = delete;
    DriverService& operator=(const DriverService&) = delete;

    bool start();
    bool stop();

    // The staged package folder for one architecture, beside the test executable.
    static std::string stagedPackage(const std::string& architecture);

private:
    testing_support::TempDir root_;
    bool hadMachine_ = false;
    std::string previousMachine_;
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

}  // namespace ndisuio_tests
