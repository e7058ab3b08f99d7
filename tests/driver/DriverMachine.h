#pragma once

#include <string>

#include "TempDir.h"

namespace driver_tests {

// A fresh machine root for one test: DUZAVIV_MACHINE points at it while the object lives.
class DriverMachine {
public:
    DriverMachine();
    ~DriverMachine();
    DriverMachine(const DriverMachine&) = delete;
    DriverMachine& operator=(const DriverMachine&) = delete;

    const std::string& root() const { return root_.path(); }
    // The machine root itself, inside root().
    std::string machine() const { return root_.path() + "/machine"; }
    // The paths of every file under the root, relative to it, sorted.
    std::string listing() const;
    bool serviceExists() const;

private:
    testing_support::TempDir root_;
    bool hadMachine_ = false;
    std::string previousMachine_;
};

}  // namespace driver_tests
