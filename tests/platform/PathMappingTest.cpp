#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>

#include "ScopedMachine.h"
#include "platform/Win32.h"
#include "platform/internal/WindowsPath.h"
#include "TableRows.h"

namespace {

using platform::ResolvedPath;
using platform::WindowsPath;
using platform_testing::ScopedMachine;
using platform_testing::wide;

enum class Base { DriveC, Host, Device, Cwd, Refused };

struct PathRow {
    const char* name;
    const char16_t* path;
    Base base;
    const char* expected;  // host path after the base, the device name, or nothing when refused
    DWORD error;
};

const PathRow kPaths[] = {
    {"WindowsFolder", u"C:\\Windows", Base::DriveC, "/Windows", 0},
    {"LowerCaseDrive", u"c:\\Windows\\System32", Base::DriveC, "/Windows/System32", 0},
    {"ForwardSlashes", u"C:/Windows/inf", Base::DriveC, "/Windows/inf", 0},
    {"MixedSeparators", u"C:\\Windows/System32\\drivers", Base::DriveC, "/Windows/System32/drivers", 0},
    {"NamesKeepTheirCase", u"C:\\windows\\SYSTEM32", Base::DriveC, "/windows/SYSTEM32", 0},
    {"DriveRoot", u"C:\\", Base::DriveC, "", 0},
    {"BareDrive", u"C:", Base::DriveC, "", 0},
    {"DriveRelative", u"C:Windows", Base::DriveC, "/Windows", 0},
    {"TrailingSeparator", u"C:\\Windows\\", Base::DriveC, "/Windows", 0},
    {"DoubledSeparators", u"C:\\\\Windows\\\\\\inf", Base::DriveC, "/Windows/inf", 0},
    {"DotParts", u"C:\\.\\Windows\\.\\inf\\.", Base::DriveC, "/Windows/inf", 0},
    {"DotDotInside", u"C:\\Windows\\System32\\..\\inf", Base::DriveC, "/Windows/inf", 0},
    {"DotDotEscape", u"C:\\Windows\\..\\..\\..\\etc\\passwd", Base::DriveC, "/etc/passwd", 0},
    {"DotDotAtRoot", u"C:\\..", Base::DriveC, "", 0},
    {"DotDotForwardEscape", u"C:/../../../../root/.ssh", Base::DriveC, "/root/.ssh", 0},
    {"DriveRelativeEscape", u"C:..\\..\\etc", Base::DriveC, "/etc", 0},
    {"TrailingDotsAndBlanks", u"C:\\Windows. \\inf..", Base::DriveC, "/Windows/inf", 0},
    {"HostDrive", u"Z:\\usr\\bin\\env", Base::Host, "/usr/bin/env", 0},
    {"HostDriveLowerCase", u"z:/usr", Base::Host, "/usr", 0},
    {"HostRoot", u"Z:\\", Base::Host, "/", 0},
    {"HostEscapeStaysAtRoot", u"Z:\\..\\..\\etc", Base::Host, "/etc", 0},
    {"RootedOnCurrentDrive", u"\\etc\\hosts", Base::Host, "/etc/hosts", 0},
    {"Relative", u"sub\\file.txt", Base::Cwd, "/sub/file.txt", 0},
    {"Unicode", u"C:\\Caf\u00e9\\\U0001F600", Base::DriveC, "/Caf\xc3\xa9/\xf0\x9f\x98\x80", 0},
    {"Device", u"\\\\.\\ZolrNdisuio", Base::Device, "ZolrNdisuio", 0},
    {"DeviceForwardSlashes", u"//./TestDevice", Base::Device, "TestDevice", 0},
    {"FileBelowDevice", u"\\\\.\\C:\\Windows", Base::Refused, "", ERROR_CALL_NOT_IMPLEMENTED},
    {"EmptyDevice", u"\\\\.\\", Base::Refused, "", ERROR_PATH_NOT_FOUND},
    {"LongPathPrefix", u"\\\\?\\C:\\Windows", Base::Refused, "", ERROR_CALL_NOT_IMPLEMENTED},
    {"UncShare", u"\\\\server\\share\\file", Base::Refused, "", ERROR_CALL_NOT_IMPLEMENTED},
    {"UnknownDrive", u"D:\\data", Base::Refused, "", ERROR_PATH_NOT_FOUND},
    {"Empty", u"", Base::Refused, "", ERROR_PATH_NOT_FOUND},
    {"ColonInName", u"C:\\Windows\\a:b", Base::Refused, "", ERROR_INVALID_NAME},
    {"Wildcard", u"C:\\Windows\\*.inf", Base::Refused, "", ERROR_INVALID_NAME},
    {"ControlCharacter", u"C:\\Windows\\a\x01" u"b", Base::Refused, "", ERROR_INVALID_NAME},
    {"UnpairedSurrogate", u"C:\\a\xD800z", Base::Refused, "", ERROR_INVALID_NAME},
    {"DosDeviceName", u"C:\\Windows\\nul", Base::Refused, "", ERROR_CALL_NOT_IMPLEMENTED},
    {"DosDeviceWithExtension", u"C:\\Windows\\COM1.txt", Base::Refused, "", ERROR_CALL_NOT_IMPLEMENTED},
    {"NotADosDevice", u"C:\\Windows\\COM10", Base::DriveC, "/Windows/COM10", 0},
};
void PrintTo(const PathRow& row, std::ostream* out) { table_rows::printName(row, out); }


class PathMappingTest : public testing::TestWithParam<PathRow> {
protected:
    ScopedMachine machine_;
};

std::string currentFolder() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : "";
}

TEST_P(PathMappingTest, Resolves) {
    const PathRow& row = GetParam();
    ResolvedPath where;
    where.host = "poison";
    DWORD error = 0xdeadbeef;
    const bool resolved = WindowsPath::resolve(row.path, &where, &error);
    if (row.base == Base::Refused) {
        EXPECT_FALSE(resolved);
        EXPECT_EQ(error, row.error);
        return;
    }
    ASSERT_TRUE(resolved) << "error " << error;
    switch (row.base) {
        case Base::DriveC:
            EXPECT_EQ(where.kind, ResolvedPath::Kind::File);
            EXPECT_EQ(where.host, machine_.driveC() + row.expected);
            break;
        case Base::Host:
            EXPECT_EQ(where.kind, ResolvedPath::Kind::File);
            EXPECT_EQ(where.host, row.expected);
            break;
        case Base::Cwd:
            EXPECT_EQ(where.kind, ResolvedPath::Kind::File);
            EXPECT_EQ(where.host, currentFolder() + row.expected);
            break;
        case Base::Device:
            EXPECT_EQ(where.kind, ResolvedPath::Kind::Device);
            EXPECT_EQ(where.device, wide(row.expected));
            break;
        case Base::Refused:
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PathMappingTest, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<PathRow>& info) { return std::string(info.param.name); });

TEST(PathMapping, MaxPathIsRefused) {
    ScopedMachine machine;
    std::u16string path = u"C:\\";
    while (path.size() < MAX_PATH) path += u"a";
    ResolvedPath where;
    DWORD error = 0;
    EXPECT_FALSE(WindowsPath::resolve(path.c_str(), &where, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    path.resize(MAX_PATH - 1);
    EXPECT_TRUE(WindowsPath::resolve(path.c_str(), &where, &error));
}

TEST(PathMapping, DriveCStartsWithTheWindowsFolders) {
    ScopedMachine machine;
    ASSERT_FALSE(WindowsPath::driveC().empty());
    for (const char* folder : {"/Windows/System32/drivers", "/Windows/inf", "/Windows/SysWOW64/drivers"}) {
        EXPECT_TRUE(platform_testing::exists(machine.driveC() + folder)) << folder;
    }
}

TEST(PathMapping, HostPathsComeBackOnDriveZ) {
    EXPECT_EQ(WindowsPath::fromHost("/usr/bin/duzaviv"), u"Z:\\usr\\bin\\duzaviv");
    EXPECT_EQ(WindowsPath::fromHost("/"), u"Z:\\");
    EXPECT_EQ(WindowsPath::fromHost("/opt/caf\xc3\xa9"), u"Z:\\opt\\caf\u00e9");
}

TEST(PathMapping, EscapeCannotReadOutsideTheDrive) {
    ScopedMachine machine;
    SetLastError(0xdeadbeef);
    const DWORD attributes = GetFileAttributesW(u"C:\\Windows\\..\\..\\..\\etc\\passwd");
    EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_NE(GetFileAttributesW(u"Z:\\etc\\passwd"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
