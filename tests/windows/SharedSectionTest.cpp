#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "ChildModes.h"

// The install count as the loader maps it: the ".shared" section of duzAviv.dll holds that one value, so a second
// process of this program reaches the same count.

namespace {

const wchar_t kLibrary[] = L"duzAviv.dll";
const char kSectionName[] = ".shared";
const DWORD kSharedDataCharacteristics =
    IMAGE_SCN_MEM_SHARED | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE | IMAGE_SCN_CNT_INITIALIZED_DATA;
const DWORD kChildTimeoutMs = 30000;
const DWORD kChildFailed = child_modes::kChildFailed;

struct SharedSection {
    volatile LONG* count = nullptr;
    DWORD characteristics = 0;
};

// Reads the section table of the loaded image; the image's headers stay mapped while it is loaded.
SharedSection findSharedSection(HMODULE module) {
    SharedSection found;
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD index = 0; index < nt->FileHeader.NumberOfSections; ++index, ++section) {
        if (std::strncmp(reinterpret_cast<const char*>(section->Name), kSectionName, IMAGE_SIZEOF_SHORT_NAME) != 0)
            continue;
        found.count = reinterpret_cast<volatile LONG*>(const_cast<unsigned char*>(base) + section->VirtualAddress);
        found.characteristics = section->Characteristics;
    }
    return found;
}

}  // namespace

volatile LONG* sharedSectionStart(HMODULE module) { return findSharedSection(module).count; }

namespace {

volatile LONG* loadedInstallCount() {
    HMODULE module = LoadLibraryW(kLibrary);
    if (module == nullptr) return nullptr;
    return findSharedSection(module).count;
}

// Runs this program again as a child that adds `amount` to the count; its exit code is the count it then saw.
DWORD runChild(LONG amount) {
    const std::wstring self = child_modes::selfPath();
    if (self.empty()) return kChildFailed;
    std::wstring commandLine =
        L"\"" + self + L"\" " + child_modes::kAddToInstallCount + L" " + std::to_wstring(amount);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(self.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child))
        return kChildFailed;
    DWORD exitCode = kChildFailed;
    if (WaitForSingleObject(child.hProcess, kChildTimeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(child.hProcess, &exitCode);
    else TerminateProcess(child.hProcess, kChildFailed);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return exitCode;
}

class SharedSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        count_ = loadedInstallCount();
        ASSERT_NE(count_, nullptr) << "duzAviv.dll has no .shared section";
    }
    void TearDown() override {
        if (count_ != nullptr) InterlockedExchange(count_, 0);
    }

    volatile LONG* count_ = nullptr;
};

TEST_F(SharedSectionTest, SectionIsSharedWritableInitialisedData) {
    HMODULE module = GetModuleHandleW(kLibrary);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(findSharedSection(module).characteristics, kSharedDataCharacteristics);
}

TEST_F(SharedSectionTest, CountStartsAtZero) { EXPECT_EQ(*count_, 0); }

TEST_F(SharedSectionTest, ProcessesSeeEachOthersChanges) {
    struct Step {
        const char* name;
        LONG parentAdds;
        LONG childAdds;
        LONG expected;  // the count after both additions, seen by the child and then by the parent
    };
    const Step steps[] = {
        {"child raises a count of 0", 0, 1, 1},
        {"child sees the parent's raise", 1, 0, 2},
        {"both raise", 1, 1, 4},
        {"child lowers the count", 0, -3, 1},
        {"child brings it back to 0", 0, -1, 0},
    };
    for (const Step& step : steps) {
        InterlockedExchangeAdd(count_, step.parentAdds);
        EXPECT_EQ(runChild(step.childAdds), static_cast<DWORD>(step.expected)) << step.name;
        EXPECT_EQ(*count_, step.expected) << step.name;
    }
}

}  // namespace

int addToInstallCount(int argc, wchar_t** argv) {
    volatile LONG* count = loadedInstallCount();
    if (argc != 3 || count == nullptr) return child_modes::kChildFailed;
    const LONG amount = std::stol(argv[2]);
    return static_cast<int>(InterlockedExchangeAdd(count, amount) + amount);
}
