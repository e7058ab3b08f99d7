#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "DriverService.h"
#include "TempDir.h"
#include "platform/SetupApi.h"
#include "platform/Win32.h"

namespace ndisuio_tests {
namespace {

const char16_t kAnswerSections[] =
    u"Version,Manufacturer,MSFT,Install,Inst_Ndi,Install.Services,ZolrNdisuio_Service_Inst,Install.Remove.Services,"
    u"DestinationDirs,CpyFiles_Sys,Strings";

std::u16string hostPathOnDriveZ(const std::string& path) {
    std::u16string windows = u"Z:";
    for (char c : path) windows.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
    return windows;
}

std::vector<std::u16string> split(const std::u16string& list) {
    std::vector<std::u16string> parts(1);
    for (char16_t unit : list) {
        if (unit == u',') {
            parts.emplace_back();
        } else {
            parts.back().push_back(unit);
        }
    }
    return parts;
}

std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class DriverPackageTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        setenv("DUZAVIV_MACHINE", machine_.path().c_str(), 1);
        folder_ = DriverService::stagedPackage(GetParam());
        inf_ = SetupOpenInfFileW(hostPathOnDriveZ(folder_ + "/ZolrNdisuio.inf").c_str(), nullptr, INF_STYLE_WIN4,
                                 nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, inf_) << "SetupOpenInfFileW: " << GetLastError();
    }

    void TearDown() override {
        if (inf_ != INVALID_HANDLE_VALUE) SetupCloseInfFile(inf_);
        unsetenv("DUZAVIV_MACHINE");
    }

    // Field `index` of the first line of the section (or of the line with that key); "" with a failure recorded.
    std::string field(const char16_t* section, const char16_t* key, DWORD index) {
        INFCONTEXT context = {};
        if (!SetupFindFirstLineW(inf_, section, key, &context)) {
            ADD_FAILURE() << "no line in [" << narrow(section) << "]";
            return "";
        }
        WCHAR value[256] = {};
        if (!SetupGetStringFieldW(&context, index, value, 256, nullptr)) {
            ADD_FAILURE() << "no field " << index << " in [" << narrow(section) << "]";
            return "";
        }
        return narrow(value);
    }

    testing_support::TempDir machine_{"ndisuio-package"};
    std::string folder_;
    HINF inf_ = INVALID_HANDLE_VALUE;
};

TEST_P(DriverPackageTest, ManufacturerLeadsToTheComponentId) {
    EXPECT_EQ("MSFT", field(u"Manufacturer", nullptr, 1));
    EXPECT_EQ("Install", field(u"MSFT", nullptr, 1));
    EXPECT_EQ("ZOLR_ZOLRNDISUIO", field(u"MSFT", nullptr, 2));
}

TEST_P(DriverPackageTest, EveryAnswerSectionIsThere) {
    for (const std::u16string& section : split(kAnswerSections)) {
        INFCONTEXT context = {};
        EXPECT_TRUE(SetupFindFirstLineW(inf_, section.c_str(), nullptr, &context)) << narrow(section);
    }
}

TEST_P(DriverPackageTest, ServiceIsAKernelDriverInTheDriversFolder) {
    EXPECT_EQ("ZolrNdisuio", field(u"Install.Services", u"AddService", 1));
    EXPECT_EQ("ZolrNdisuio_Service_Inst", field(u"Install.Services", u"AddService", 3));
    EXPECT_EQ("1", field(u"ZolrNdisuio_Service_Inst", u"ServiceType", 1));
    const std::string binary = field(u"ZolrNdisuio_Service_Inst", u"ServiceBinary", 1);
    // The INF says %12%\ZolrNdisuio.sys; Setup hands out the directory id's folder in its place.
    EXPECT_EQ("C:\\Windows\\System32\\drivers\\ZolrNdisuio.sys", binary);
    EXPECT_EQ("12", field(u"DestinationDirs", u"CpyFiles_Sys", 1));
    EXPECT_EQ("ZolrNdisuio.sys", field(u"CpyFiles_Sys", nullptr, 1));
    EXPECT_EQ("ZolrNdisuio", field(u"Install.Remove.Services", u"DelService", 1));
    EXPECT_EQ("CpyFiles_Sys", field(u"Install", u"CopyFiles", 1));
}

TEST_P(DriverPackageTest, ImageNamesItselfAndItsArchitecture) {
    std::ifstream image(folder_ + "/ZolrNdisuio.sys");
    std::string first;
    std::string second;
    std::getline(image, first);
    std::getline(image, second);
    EXPECT_EQ("ZOLRNDISUIO DRIVER IMAGE 1", first);
    EXPECT_EQ(std::string("architecture: ") + GetParam(), second);
}

INSTANTIATE_TEST_SUITE_P(Architectures, DriverPackageTest, ::testing::Values("x86", "x64", "w2k"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace ndisuio_tests
