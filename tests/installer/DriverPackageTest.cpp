// Where the installer takes the driver package from: beside the host program, then DUZAVIV_DRIVER_PACKAGE, then the
// copy installed with the library; a folder counts when it holds this machine's architecture folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "MachineFixture.h"
#include "TempDir.h"
#include "duzAviv/internal/DriverPackage.h"
#include "platform/internal/MachineIdentity.h"
#include "platform/testing/MachineIdentityFile.h"
#include "TableRows.h"

namespace {

using duzAviv::DriverPackage;
using platform::MachineIdentity;
using platform::MachineIdentityFile;

std::string narrow(const zol::String& text) { return text.getUTF8String().c_str(); }

// The Windows form of a host folder, with its trailing backslash: "Z:\tmp\x\".
std::u16string windowsFolder(const std::string& host) {
    std::u16string path = u"Z:";
    for (char c : host) path.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
    return path + u"\\";
}

std::string windowsText(const std::string& host) {
    std::string path = "Z:";
    for (char c : host) path.push_back(c == '/' ? '\\' : c);
    return path + "\\";
}

struct PackageRow {
    const char* name;
    bool besideProgram;      // drivers/zolrndisuio/<arch> beside the program
    const char* variable;    // DUZAVIV_DRIVER_PACKAGE: "mine", "mine/" (given with its slash), "none", or null
    const char* otherArch;   // when set, the variable's folder holds only this architecture folder
    const char* chosen;      // "beside", "mine" or null for none
};

const PackageRow kRows[] = {
    {"BesideTheProgramComesFirst", true, "mine", nullptr, "beside"},
    {"TheVariableWhenNothingIsBesideTheProgram", false, "mine", nullptr, "mine"},
    {"TheVariableWithItsTrailingSlash", false, "mine/", nullptr, "mine"},
    {"AVariableNamingNothingIsPassedOver", false, "none", nullptr, nullptr},
    {"AFolderWithoutThisArchitectureIsPassedOver", false, "mine", "w2k", nullptr},
    {"NoVariable", false, nullptr, nullptr, nullptr},
};

void PrintTo(const PackageRow& row, std::ostream* out) { table_rows::printName(row, out); }

class DriverPackageSearch : public installer_tests::MachineFixture, public testing::WithParamInterface<PackageRow> {
protected:
    void TearDown() override {
        unsetenv(DriverPackage::kFolderVariable);
        MachineFixture::TearDown();
    }
};

TEST_P(DriverPackageSearch, TakesTheFirstFolderThatHoldsThePackage) {
    const PackageRow& row = GetParam();
    MachineIdentity identity;
    identity.architecture = MachineIdentity::Architecture::X86_64;
    ASSERT_TRUE(MachineIdentityFile::write(identity));
    ASSERT_EQ(narrow(DriverPackage::architectureFolder()), "x64");
    testing_support::TempDir program("duzaviv-program");
    testing_support::TempDir own("duzaviv-package");
    const std::string beside = program.path() + "/drivers/zolrndisuio";
    const std::string mine = own.path() + "/zolrndisuio";
    if (row.besideProgram) std::filesystem::create_directories(beside + "/x64");
    std::filesystem::create_directories(mine + "/" + (row.otherArch != nullptr ? row.otherArch : "x64"));
    std::string value;
    if (row.variable != nullptr) {
        value = std::string(row.variable) == "none" ? own.path() + "/absent"
                                  : std::string(row.variable) == "mine/" ? mine + "/"
                                                                           : mine;
        setenv(DriverPackage::kFolderVariable, value.c_str(), 1);
    }

    const std::u16string moduleDirectory = windowsFolder(program.path());
    zol::String folder;
    zol::String searched;
    SetLastError(0xdeadbeef);
    const bool found = DriverPackage::find(reinterpret_cast<const WCHAR*>(moduleDirectory.c_str()), &folder, &searched);
    const std::string besideText = windowsText(program.path()) + "drivers\\zolrndisuio\\";
    if (row.chosen == nullptr) {
        EXPECT_FALSE(found);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
        const std::string list = narrow(searched);
        EXPECT_EQ(list.rfind(besideText + "; ", 0), 0u) << list;
        if (row.variable != nullptr) {
            EXPECT_NE(list.find(own.path()), std::string::npos) << list;
        }
        // Last, the copy installed with the library, found from the library's own folder.
        EXPECT_NE(list.find("share\\duzAviv\\drivers\\zolrndisuio\\"), std::string::npos) << list;
        return;
    }
    ASSERT_TRUE(found) << narrow(searched);
    if (std::string(row.chosen) == "beside") {
        EXPECT_EQ(narrow(folder), besideText);
    } else {
        const std::string expected = value.back() == '/' ? value : value + "\\";
        EXPECT_EQ(narrow(folder), expected) << "the variable's folder as it was given, ending in one separator";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DriverPackageSearch, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<PackageRow>& info) { return std::string(info.param.name); });

}  // namespace
