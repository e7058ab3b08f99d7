// kernel32: the modules of the process, as the dynamic loader knows them.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "platform/Errors.h"
#include "platform/Kernel32.h"
#include "platform/internal/LibLoader.h"

namespace platform {

HMODULE LibLoader::moduleOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

bool LibLoader::fileOf(HMODULE module, std::string* host) {
    Dl_info info{};
    // A handle names a module only when it is the start of a loaded object.
    if (dladdr(module, &info) == 0 || info.dli_fbase != module || info.dli_fname == nullptr) return false;
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) return false;
    host->assign(resolved);
    return true;
}

}  // namespace platform

extern "C" BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    // Modules are never unloaded here, so a reference count has nothing to keep; only the search by address is served.
    constexpr DWORD kServed = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0 || (flags & ~kServed) != 0) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    *module = platform::LibLoader::moduleOf(moduleName);
    if (*module == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}
