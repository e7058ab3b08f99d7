#pragma once

#include <string>

#include "TempDir.h"

namespace platform_testing {

// A fresh machine root for one test: DUZAVIV_MACHINE names it while the object lives.
class ScopedMachine {
public:
    ScopedMachine();
    ~ScopedMachine();
    ScopedMachine(const ScopedMachine&) = delete;
    ScopedMachine& operator=(const ScopedMachine&) = delete;

    // The root itself (not yet created until the platform first uses it).
    const std::string& root() const { return root_; }
    std::string driveC() const { return root_ + "/drive_c"; }

private:
    testing_support::TempDir folder_;
    std::string root_;
    bool hadPrevious_ = false;
    std::string previous_;
};

// Text helpers for the UTF-16 interface.
std::u16string wide(const std::string& ascii);
std::string narrow(const std::u16string& text);
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
bool exists(const std::string& path);

}  // namespace platform_testing
