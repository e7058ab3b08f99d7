#include "zol/Zolaux.h"

#include <windows.h>

namespace {

typedef BOOL(WINAPI* IsWow64ProcessFunction)(HANDLE process, PBOOL wow64);

}  // namespace

// IsWow64Process is looked up at run time: kernel32 of Windows 2000 and of XP before SP2 lacks it, and a process
// there is never under WOW64.
extern "C" int IsThisWow64Process() {
    const auto isWow64Process = reinterpret_cast<IsWow64ProcessFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
    BOOL wow64 = FALSE;
    if (isWow64Process == nullptr || !isWow64Process(GetCurrentProcess(), &wow64)) return 0;
    return wow64 ? 1 : 0;
}
