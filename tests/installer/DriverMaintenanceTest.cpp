#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "MachineFixture.h"
#include "duzAviv/DriverMaintenance.h"

namespace {

using duzAviv::DriverMaintenance;

class DriverMaintenanceTest : public installer_tests::MachineFixture {};

void expectNothingInstalled(const DriverMaintenance::Status& status) {
    EXPECT_EQ(status.count.living, 0);
    EXPECT_EQ(status.service.state, DriverMaintenance::ServiceState::NotInstalled);
    EXPECT_EQ(status.component.state, DriverMaintenance::ComponentState::NotRegistered);
    for (const DriverMaintenance::PlacedFile* file : {&status.driverImage, &status.inf, &status.pnf}) {
        EXPECT_TRUE(file->known);
        EXPECT_FALSE(file->present) << file->path;
    }
    EXPECT_TRUE(status.damaged.empty());
}

TEST_F(DriverMaintenanceTest, InstallAndRemoveSayWhatTheyDidAndStatusFollows) {
    const DriverMaintenance::Status before = DriverMaintenance::status();
    EXPECT_EQ(before.machineRoot, root());
    expectNothingInstalled(before);
    ASSERT_TRUE(before.package.found) << before.package.searchedText;
    EXPECT_TRUE(std::filesystem::is_directory(before.package.folder + "/" + before.package.architectureFolder))
        << before.package.folder;

    ASSERT_EQ(DriverMaintenance::install(), DriverMaintenance::InstallOutcome::Installed);
    const DriverMaintenance::Status installed = DriverMaintenance::status();
    EXPECT_EQ(installed.count.living, 0);
    EXPECT_EQ(installed.service.state, DriverMaintenance::ServiceState::Running);
    EXPECT_EQ(installed.component.state, DriverMaintenance::ComponentState::Registered);
    for (const DriverMaintenance::PlacedFile* file : {&installed.driverImage, &installed.inf, &installed.pnf}) {
        EXPECT_TRUE(file->present) << file->path;
        EXPECT_EQ(file->path.rfind(root() + "/drive_c/", 0), 0u) << file->path;
    }
    EXPECT_EQ(DriverMaintenance::install(), DriverMaintenance::InstallOutcome::AlreadyRunning);

    const DriverMaintenance::Removal removed = DriverMaintenance::remove();
    EXPECT_EQ(removed.outcome, DriverMaintenance::RemovalOutcome::Removed);
    EXPECT_TRUE(removed.cleared.empty());
    expectNothingInstalled(DriverMaintenance::status());
    EXPECT_EQ(DriverMaintenance::remove().outcome, DriverMaintenance::RemovalOutcome::NothingInstalled);
}

TEST_F(DriverMaintenanceTest, ADamagedServiceRecordIsNamedThenClearedByRemove) {
    ASSERT_EQ(DriverMaintenance::install(), DriverMaintenance::InstallOutcome::Installed);
    const std::string record = root() + "/services/ZOLRNDISUIO.service";
    std::filesystem::remove(record);
    ASSERT_EQ(mkfifo(record.c_str(), 0600), 0) << record;

    const DriverMaintenance::Status status = DriverMaintenance::status();
    ASSERT_EQ(status.damaged.size(), 1u);
    EXPECT_EQ(status.damaged[0].path, record);
    EXPECT_EQ(status.damaged[0].problem, "is a FIFO, not a regular file");
    EXPECT_NE(status.service.state, DriverMaintenance::ServiceState::Running);

    const DriverMaintenance::Removal removed = DriverMaintenance::remove();
    ASSERT_EQ(removed.cleared.size(), 1u);
    EXPECT_EQ(removed.cleared[0].path, record);
    EXPECT_NE(removed.outcome, DriverMaintenance::RemovalOutcome::Failed);
    expectNothingInstalled(DriverMaintenance::status());
}

TEST_F(DriverMaintenanceTest, AnUnreadableInstallCountNamesWhatKeepsItFromBeingRead) {
    const std::string section = root() + "/shared/section";
    std::filesystem::create_directories(section);
    const DriverMaintenance::InstallCount count = DriverMaintenance::installCount();
    EXPECT_LT(count.living, 0);
    ASSERT_EQ(count.damage.size(), 1u);
    EXPECT_EQ(count.damage[0].path, section);
    EXPECT_EQ(count.damage[0].problem, "is a directory where a file belongs");
    // Whoever holds the driver may still count in what was there before: nothing is removed under them.
    const DriverMaintenance::Removal removal = DriverMaintenance::remove();
    EXPECT_EQ(removal.outcome, DriverMaintenance::RemovalOutcome::Held);
    EXPECT_TRUE(removal.cleared.empty());
    EXPECT_TRUE(std::filesystem::is_directory(section));
}

}  // namespace
