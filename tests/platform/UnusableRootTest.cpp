#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "platform/internal/SharedSection.h"
#include "platform/Win32.h"

namespace platform_testing {
namespace {

constexpr const char* kRootVariable = "DUZAVIV_MACHINE";
constexpr mode_t kWritableByAll = 0777;

// A machine root that the platform refuses: writable by group and others.
class UnusableRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string root = folder_.file("root");
        ASSERT_EQ(mkdir(root.c_str(), kWritableByAll), 0);
        ASSERT_EQ(chmod(root.c_str(), kWritableByAll), 0);
        const char* previous = std::getenv(kRootVariable);
        if (previous) previous_ = previous;
        hadPrevious_ = previous != nullptr;
        setenv(kRootVariable, root.c_str(), 1);
    }
    void TearDown() override {
        if (hadPrevious_) setenv(kRootVariable, previous_.c_str(), 1);
        else unsetenv(kRootVariable);
    }

private:
    testing_support::TempDir folder_{"duzaviv-unusable"};
    bool hadPrevious_ = false;
    std::string previous_;
};

TEST_F(UnusableRootTest, NamedMutexCannotBeCreated) {
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, TRUE, u"Marker"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(UnusableRootTest, ServiceManagerCannotBeOpened) {
    SetLastError(0);
    EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DATABASE_DOES_NOT_EXIST));
}

TEST_F(UnusableRootTest, SharedValueIsRefusedRatherThanKeptInThisProcess) {
    SetLastError(0);
    EXPECT_EQ(platform::SharedSectionValue(), nullptr) << "a count private to one process lets another remove the driver";
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(platform::SectionPlaces::take(), -1);
}

}  // namespace
}  // namespace platform_testing
