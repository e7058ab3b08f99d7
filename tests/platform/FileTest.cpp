#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "ScopedMachine.h"
#include "platform/Win32.h"
#include "platform/internal/Text.h"
#include "TableRows.h"

namespace {

using platform_testing::exists;
using platform_testing::readFile;
using platform_testing::ScopedMachine;
using platform_testing::wide;
using platform_testing::writeFile;

constexpr DWORD kPoison = 0xdeadbeef;
constexpr WCHAR kPoisonUnit = 0x5555;
constexpr const char* kContent = "driver image";
constexpr const char* kOtherContent = "older image, longer than the new one";

// Every file test runs in a machine of its own with C:\Windows\System32\drivers ready.
class FileTest : public testing::Test {
protected:
    void SetUp() override {
        WCHAR buffer[MAX_PATH];
        ASSERT_GT(GetSystemDirectoryW(buffer, MAX_PATH), 0u);
    }
    std::string host(const std::string& relative) const { return machine_.driveC() + "/" + relative; }

    ScopedMachine machine_;
};

struct CreateRow {
    const char* name;
    bool existsBefore;
    DWORD disposition;
    bool opens;
    DWORD error;            // the last error after the call, success or not
    const char* afterward;  // the file's content after the handle is closed; nullptr: no file
};

const CreateRow kCreates[] = {
    {"CreateNewFresh", false, CREATE_NEW, true, ERROR_SUCCESS, ""},
    {"CreateNewExisting", true, CREATE_NEW, false, ERROR_FILE_EXISTS, kOtherContent},
    {"CreateAlwaysFresh", false, CREATE_ALWAYS, true, ERROR_SUCCESS, ""},
    {"CreateAlwaysExisting", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
    {"OpenExisting", true, OPEN_EXISTING, true, ERROR_SUCCESS, kOtherContent},
    {"OpenExistingMissing", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
    {"OpenAlwaysFresh", false, OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
    {"OpenAlwaysExisting", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, kOtherContent},
    {"TruncateExisting", true, TRUNCATE_EXISTING, true, ERROR_SUCCESS, ""},
    {"TruncateMissing", false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
    {"BadDisposition", true, 9, false, ERROR_INVALID_PARAMETER, kOtherContent},
};

void PrintTo(const CreateRow& row, std::ostream* out) { table_rows::printName(row, out); }

class CreateFileTest : public FileTest, public testing::WithParamInterface<CreateRow> {};

TEST_P(CreateFileTest, DispositionAndLastError) {
    const CreateRow& row = GetParam();
    if (row.existsBefore) writeFile(host("Windows/target.txt"), kOtherContent);
    SetLastError(kPoison);
    HANDLE file = CreateFileW(u"C:\\Windows\\target.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, row.disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(GetLastError(), row.error);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, row.opens);
    if (file != INVALID_HANDLE_VALUE) {
        EXPECT_TRUE(CloseHandle(file));
    }
    if (row.afterward) {
        EXPECT_EQ(readFile(host("Windows/target.txt")), row.afterward);
    } else {
        EXPECT_FALSE(exists(host("Windows/target.txt")));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CreateFileTest, testing::ValuesIn(kCreates),
                         [](const testing::TestParamInfo<CreateRow>& info) { return std::string(info.param.name); });

TEST_F(FileTest, MissingFolderIsPathNotFound) {
    SetLastError(kPoison);
    EXPECT_EQ(CreateFileW(u"C:\\NoFolder\\file", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FileTest, WriteThenReadBack) {
    HANDLE file = CreateFileW(u"C:\\Windows\\data.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = kPoison;
    EXPECT_TRUE(WriteFile(file, kContent, static_cast<DWORD>(std::strlen(kContent)), &written, nullptr));
    EXPECT_EQ(written, std::strlen(kContent));
    CloseHandle(file);

    file = CreateFileW(u"c:/Windows/data.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[64] = {};
    DWORD read = kPoison;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), kContent);
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(read, 0u) << "the end of the file is a read of nothing";
    CloseHandle(file);
}

TEST_F(FileTest, OverlappedFileReadAtOffset) {
    writeFile(host("Windows/data.bin"), kContent);
    HANDLE file = CreateFileW(u"C:\\Windows\\data.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped;
    std::memset(&overlapped, 0x55, sizeof overlapped);
    overlapped.Offset = 7;
    overlapped.OffsetHigh = 0;
    overlapped.hEvent = event;
    char buffer[64] = {};
    DWORD read = kPoison;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, &overlapped));
    EXPECT_EQ(std::string(buffer, read), std::string(kContent + 7));
    EXPECT_EQ(overlapped.Internal, STATUS_SUCCESS);
    EXPECT_EQ(overlapped.InternalHigh, read);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    SetLastError(kPoison);
    EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << "an overlapped handle needs the offset";
    CloseHandle(event);
    CloseHandle(file);
}

TEST_F(FileTest, ShareModeZeroKeepsOthersOut) {
    HANDLE first = CreateFileW(u"C:\\Windows\\locked", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                               nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    SetLastError(kPoison);
    EXPECT_EQ(CreateFileW(u"C:\\Windows\\locked", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(first);
    HANDLE second = CreateFileW(u"C:\\Windows\\locked", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    CloseHandle(second);
}

TEST_F(FileTest, FoldersDoNotOpenAsFiles) {
    SetLastError(kPoison);
    EXPECT_EQ(CreateFileW(u"C:\\Windows", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

struct UnservedRow {
    const char* name;
    DWORD access;
    DWORD flags;
};

const UnservedRow kUnserved[] = {
    {"DeleteOnClose", GENERIC_READ, 0x04000000u},
    {"BackupSemantics", GENERIC_READ, 0x02000000u},
    {"HiddenAttribute", GENERIC_READ, 0x00000002u},
    {"ExecuteAccess", 0x20000000u, 0},
};

void PrintTo(const UnservedRow& row, std::ostream* out) { table_rows::printName(row, out); }

class UnservedOpenTest : public FileTest, public testing::WithParamInterface<UnservedRow> {};

TEST_P(UnservedOpenTest, FailsLoudly) {
    SetLastError(kPoison);
    EXPECT_EQ(CreateFileW(u"C:\\Windows\\x", GetParam().access, 0, nullptr, CREATE_ALWAYS, GetParam().flags, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_FALSE(exists(host("Windows/x")));
}

INSTANTIATE_TEST_SUITE_P(Table, UnservedOpenTest, testing::ValuesIn(kUnserved),
                         [](const testing::TestParamInfo<UnservedRow>& info) { return std::string(info.param.name); });

struct CopyRow {
    const char* name;
    bool sourceExists;
    bool targetExists;
    BOOL failIfExists;
    bool succeeds;
    DWORD error;
    const char* target;  // content of the target afterwards; nullptr: no target
};

const CopyRow kCopies[] = {
    {"Fresh", true, false, TRUE, true, 0, kContent},
    {"FreshOverwriteAllowed", true, false, FALSE, true, 0, kContent},
    {"ExistingKept", true, true, TRUE, false, ERROR_FILE_EXISTS, kOtherContent},
    {"ExistingOverwritten", true, true, FALSE, true, 0, kContent},
    {"MissingSource", false, false, FALSE, false, ERROR_FILE_NOT_FOUND, nullptr},
};

void PrintTo(const CopyRow& row, std::ostream* out) { table_rows::printName(row, out); }

class CopyFileTest : public FileTest, public testing::WithParamInterface<CopyRow> {};

TEST_P(CopyFileTest, CopiesAsAsked) {
    const CopyRow& row = GetParam();
    if (row.sourceExists) writeFile(host("ZolrNdisuio.sys"), kContent);
    if (row.targetExists) writeFile(host("Windows/System32/drivers/ZolrNdisuio.sys"), kOtherContent);
    SetLastError(kPoison);
    const BOOL copied = CopyFileW(u"C:\\ZolrNdisuio.sys", u"C:\\Windows\\System32\\drivers\\ZolrNdisuio.sys",
                                  row.failIfExists);
    EXPECT_EQ(copied != FALSE, row.succeeds);
    if (!row.succeeds) {
        EXPECT_EQ(GetLastError(), row.error);
    }
    if (row.target) {
        EXPECT_EQ(readFile(host("Windows/System32/drivers/ZolrNdisuio.sys")), row.target);
    } else {
        EXPECT_FALSE(exists(host("Windows/System32/drivers/ZolrNdisuio.sys")));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CopyFileTest, testing::ValuesIn(kCopies),
                         [](const testing::TestParamInfo<CopyRow>& info) { return std::string(info.param.name); });

TEST_F(FileTest, CopyOntoItselfLeavesTheFile) {
    writeFile(host("Windows/self"), kContent);
    SetLastError(kPoison);
    EXPECT_FALSE(CopyFileW(u"C:\\Windows\\self", u"C:/windows/../Windows/self", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(readFile(host("Windows/self")), kContent);
}

TEST_F(FileTest, CopyIntoAMissingFolderFails) {
    writeFile(host("source"), kContent);
    SetLastError(kPoison);
    EXPECT_FALSE(CopyFileW(u"C:\\source", u"C:\\Windows\\NoSuchFolder\\target", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FileTest, CopyFromTheHostDrive) {
    const std::string source = machine_.root() + "/../outside.inf";
    writeFile(source, kContent);
    const std::u16string path = u"Z:" + wide(source);
    EXPECT_TRUE(CopyFileW(path.c_str(), u"C:\\Windows\\inf\\oem0.inf", TRUE));
    EXPECT_EQ(readFile(host("Windows/inf/oem0.inf")), kContent);
}

struct DeleteRow {
    const char* name;
    const char* create;  // "file", "readonly", "folder" or nullptr
    const char16_t* path;
    bool succeeds;
    DWORD error;
};

const DeleteRow kDeletes[] = {
    {"File", "file", u"C:\\Windows\\victim", true, 0},
    {"Missing", nullptr, u"C:\\Windows\\victim", false, ERROR_FILE_NOT_FOUND},
    {"MissingFolder", nullptr, u"C:\\Nowhere\\victim", false, ERROR_PATH_NOT_FOUND},
    {"Folder", "folder", u"C:\\Windows\\victim", false, ERROR_ACCESS_DENIED},
    {"ReadOnly", "readonly", u"C:\\Windows\\victim", false, ERROR_ACCESS_DENIED},
    {"Device", nullptr, u"\\\\.\\TestIo", false, ERROR_CALL_NOT_IMPLEMENTED},
};

void PrintTo(const DeleteRow& row, std::ostream* out) { table_rows::printName(row, out); }

class DeleteFileTest : public FileTest, public testing::WithParamInterface<DeleteRow> {};

TEST_P(DeleteFileTest, DeletesOnlyFiles) {
    const DeleteRow& row = GetParam();
    const std::string victim = host("Windows/victim");
    if (row.create && std::string(row.create) == "folder") {
        mkdir(victim.c_str(), 0700);
    } else if (row.create) {
        writeFile(victim, kContent);
        if (std::string(row.create) == "readonly") chmod(victim.c_str(), 0400);
    }
    SetLastError(kPoison);
    EXPECT_EQ(DeleteFileW(row.path) != FALSE, row.succeeds);
    if (!row.succeeds) {
        EXPECT_EQ(GetLastError(), row.error);
    }
    EXPECT_EQ(exists(victim), row.create && !row.succeeds);
}

INSTANTIATE_TEST_SUITE_P(Table, DeleteFileTest, testing::ValuesIn(kDeletes),
                         [](const testing::TestParamInfo<DeleteRow>& info) { return std::string(info.param.name); });

struct AttributeRow {
    const char* name;
    const char16_t* path;
    DWORD attributes;
    DWORD error;
};

const AttributeRow kAttributes[] = {
    {"Folder", u"C:\\Windows\\System32", FILE_ATTRIBUTE_DIRECTORY, 0},
    {"DriveRoot", u"C:\\", FILE_ATTRIBUTE_DIRECTORY, 0},
    {"File", u"C:\\Windows\\plain", FILE_ATTRIBUTE_NORMAL, 0},
    {"ReadOnlyFile", u"C:\\Windows\\locked", FILE_ATTRIBUTE_READONLY, 0},
    {"Missing", u"C:\\Windows\\none", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
    {"MissingFolder", u"C:\\none\\none", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
    {"BadName", u"C:\\Windows\\a|b", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
    {"HostFolder", u"Z:\\tmp", FILE_ATTRIBUTE_DIRECTORY, 0},
};

void PrintTo(const AttributeRow& row, std::ostream* out) { table_rows::printName(row, out); }

class AttributesTest : public FileTest, public testing::WithParamInterface<AttributeRow> {};

TEST_P(AttributesTest, Reports) {
    writeFile(host("Windows/plain"), kContent);
    writeFile(host("Windows/locked"), kContent);
    chmod(host("Windows/locked").c_str(), 0400);
    SetLastError(kPoison);
    EXPECT_EQ(GetFileAttributesW(GetParam().path), GetParam().attributes);
    if (GetParam().attributes == INVALID_FILE_ATTRIBUTES) {
        EXPECT_EQ(GetLastError(), GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AttributesTest, testing::ValuesIn(kAttributes),
                         [](const testing::TestParamInfo<AttributeRow>& info) { return std::string(info.param.name); });

struct FolderRow {
    const char* name;
    UINT (*call)(LPWSTR, UINT);
    const char16_t* expected;
};

const FolderRow kFolders[] = {
    {"Windows", GetWindowsDirectoryW, u"C:\\Windows"},
    {"System", GetSystemDirectoryW, u"C:\\Windows\\System32"},
};

void PrintTo(const FolderRow& row, std::ostream* out) { table_rows::printName(row, out); }

class FolderTest : public FileTest, public testing::WithParamInterface<FolderRow> {};

TEST_P(FolderTest, FitsOrTellsTheSizeNeeded) {
    const std::u16string expected = GetParam().expected;
    WCHAR buffer[MAX_PATH];
    std::fill(std::begin(buffer), std::end(buffer), kPoisonUnit);
    EXPECT_EQ(GetParam().call(buffer, MAX_PATH), expected.size());
    EXPECT_EQ(std::u16string(buffer), expected);
    EXPECT_EQ(GetFileAttributesW(buffer), FILE_ATTRIBUTE_DIRECTORY) << "the folder exists on drive C:";

    std::fill(std::begin(buffer), std::end(buffer), kPoisonUnit);
    EXPECT_EQ(GetParam().call(buffer, static_cast<UINT>(expected.size())), expected.size() + 1);
    EXPECT_EQ(buffer[0], kPoisonUnit) << "a short buffer is left alone";
    EXPECT_EQ(GetParam().call(buffer, static_cast<UINT>(expected.size() + 1)), expected.size());
}

INSTANTIATE_TEST_SUITE_P(Table, FolderTest, testing::ValuesIn(kFolders),
                         [](const testing::TestParamInfo<FolderRow>& info) { return std::string(info.param.name); });

std::u16string ownExecutable() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::u16string path = u"Z:";
    for (ssize_t i = 0; i < length; ++i) path.push_back(buffer[i] == '/' ? u'\\' : static_cast<char16_t>(buffer[i]));
    return path;
}

TEST(ModuleFileName, IsTheExecutableOnDriveZ) {
    WCHAR buffer[MAX_PATH];
    std::fill(std::begin(buffer), std::end(buffer), kPoisonUnit);
    const std::u16string expected = ownExecutable();
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, MAX_PATH), expected.size());
    EXPECT_EQ(std::u16string(buffer), expected);
    const std::u16string name(buffer);
    EXPECT_EQ(name.substr(name.rfind(u'\\') + 1), u"platform_kernel_tests");
    EXPECT_NE(GetFileAttributesW(buffer), INVALID_FILE_ATTRIBUTES);
}

TEST(ModuleFileName, ShortBufferIsCutAndTerminated) {
    WCHAR buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), kPoisonUnit);
    SetLastError(kPoison);
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 5), 5u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::u16string(buffer), ownExecutable().substr(0, 4));
    EXPECT_EQ(buffer[5], kPoisonUnit);
}

TEST(ModuleFileName, AHandleThatNamesNoModuleIsRefused) {
    WCHAR buffer[MAX_PATH];
    SetLastError(kPoison);
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x10000), buffer, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

std::u16string moduleFileOf(const void* address) {
    HMODULE module = reinterpret_cast<HMODULE>(0x55);
    EXPECT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   static_cast<LPCWSTR>(address), &module));
    WCHAR buffer[MAX_PATH];
    std::fill(std::begin(buffer), std::end(buffer), kPoisonUnit);
    const DWORD length = GetModuleFileNameW(module, buffer, MAX_PATH);
    EXPECT_GT(length, 0u);
    return std::u16string(buffer, length);
}

TEST(ModuleFileName, OfAnAddressInTheProgramIsTheProgram) {
    EXPECT_EQ(moduleFileOf(reinterpret_cast<const void*>(&ownExecutable)), ownExecutable());
}

TEST(ModuleFileName, OfAnAddressInTheLibraryIsTheLibrarysFile) {
    const std::u16string name = moduleFileOf(reinterpret_cast<const void*>(&GetLastError));
    EXPECT_EQ(name.substr(0, 3), u"Z:\\");
    // The tests link the build of the library that shows its internals, libduzAviv_testing.so.
    EXPECT_NE(name.find(u"\\libduzAviv"), std::u16string::npos) << platform::Text::toUtf8Replacing(name);
    EXPECT_NE(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(ModuleHandle, OnlyTheSearchByAddressIsServed) {
    HMODULE module = reinterpret_cast<HMODULE>(0x55);
    SetLastError(kPoison);
    EXPECT_FALSE(GetModuleHandleExW(0, u"libduzAviv.so", &module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_EQ(module, nullptr);
    int onTheStack = 0;
    SetLastError(kPoison);
    EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&onTheStack),
                                    &module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

struct EnvironmentRow {
    const char* name;
    const char* value;  // null: the variable is not set
    DWORD size;
    DWORD result;
    const char16_t* text;  // what the buffer holds afterwards; null: untouched
    DWORD error;           // the last error afterwards; kPoison: untouched
};
void PrintTo(const EnvironmentRow& row, std::ostream* out) { table_rows::printName(row, out); }


class EnvironmentVariable : public testing::TestWithParam<EnvironmentRow> {};

TEST_P(EnvironmentVariable, Reads) {
    const EnvironmentRow& row = GetParam();
    const char* kName = "DUZAVIV_TEST_VARIABLE";
    if (row.value != nullptr) setenv(kName, row.value, 1);
    else unsetenv(kName);
    WCHAR buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), kPoisonUnit);
    SetLastError(kPoison);
    EXPECT_EQ(GetEnvironmentVariableW(u"DUZAVIV_TEST_VARIABLE", buffer, row.size), row.result);
    EXPECT_EQ(GetLastError(), row.error);
    if (row.text != nullptr) EXPECT_EQ(std::u16string(buffer), row.text);
    else EXPECT_EQ(buffer[0], kPoisonUnit);
    unsetenv(kName);
}

const EnvironmentRow kEnvironmentRows[] = {
    {"Set", "/opt/pkg", 16, 8, u"/opt/pkg", kPoison},
    {"NotAscii", "/opt/\xc3\xa9t\xc3\xa9", 16, 8, u"/opt/\u00e9t\u00e9", kPoison},
    {"ExactlyFull", "/opt/pkg", 9, 8, u"/opt/pkg", kPoison},
    {"ShortBufferAsksForTheTerminatorToo", "/opt/pkg", 8, 9, nullptr, kPoison},
    {"EmptyValueIsFound", "", 16, 0, u"", ERROR_SUCCESS},
    {"Unset", nullptr, 16, 0, nullptr, ERROR_ENVVAR_NOT_FOUND},
};
INSTANTIATE_TEST_SUITE_P(Rows, EnvironmentVariable, testing::ValuesIn(kEnvironmentRows),
                         [](const testing::TestParamInfo<EnvironmentRow>& info) { return std::string(info.param.name); });

}  // namespace
