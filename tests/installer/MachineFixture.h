#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "platform/setupapi/HostFiles.h"

namespace installer_tests {

// A fresh machine root for each test, named by DUZAVIV_MACHINE while the test runs.
class MachineFixture : public testing::Test {
protected:
    void SetUp() override {
        root_ = std::make_unique<testing_support::TempDir>("duzaviv-installer");
        const char* before = std::getenv("DUZAVIV_MACHINE");
        previous_ = before ? before : "";
        hadPrevious_ = before != nullptr;
        setenv("DUZAVIV_MACHINE", root_->path().c_str(), 1);
    }
    void TearDown() override {
        if (hadPrevious_) setenv("DUZAVIV_MACHINE", previous_.c_str(), 1);
        else unsetenv("DUZAVIV_MACHINE");
        root_.reset();
    }

    const std::string& root() const { return root_->path(); }
    // Host path of a Windows path on this machine.
    static std::string host(const std::u16string& windowsPath) { return platform::HostFiles::hostPath(windowsPath); }

    static void writeFile(const std::string& path, const std::string& text) {
        platform::HostFiles::makeFolders(path.substr(0, path.rfind('/')));
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string readFile(const std::string& path) {
        std::string bytes;
        platform::HostFiles::read(path, bytes);
        return bytes;
    }

private:
    std::unique_ptr<testing_support::TempDir> root_;
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace installer_tests
