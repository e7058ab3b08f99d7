#include "duzAviv/Win32.h"

// The library keeps no per-thread state, so the loader need not call in for every thread of the host process.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
    return TRUE;
}
