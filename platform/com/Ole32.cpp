#include "platform/Ole32.h"

#include <cstdlib>

#include "platform/NetCfg.h"
#include "platform/netcfg/NetCfgObject.h"

namespace {

// The calling thread's apartment: how often it joined, and whether it is the multithreaded one.
struct Apartment {
    unsigned int joins = 0;
    bool multithreaded = false;
};
thread_local Apartment apartment;

constexpr DWORD kKnownCoInit = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

}  // namespace

extern "C" HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit) {
    if (reserved != nullptr || (coInit & ~kKnownCoInit) != 0) return E_INVALIDARG;
    const bool multithreaded = (coInit & COINIT_APARTMENTTHREADED) == 0;
    if (apartment.joins == 0) {
        apartment.multithreaded = multithreaded;
        apartment.joins = 1;
        return S_OK;
    }
    if (apartment.multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
    ++apartment.joins;
    return S_FALSE;
}

extern "C" HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

extern "C" void CoUninitialize() {
    if (apartment.joins > 0) --apartment.joins;
}

extern "C" HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (apartment.joins == 0) return CO_E_NOTINITIALIZED;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if ((context & CLSCTX_INPROC_SERVER) == 0 || clsid != CLSID_CNetCfg) return REGDB_E_CLASSNOTREG;
    INetCfg* created = platform::NetCfgObject::create();
    if (created == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = created->QueryInterface(iid, object);
    created->Release();
    return result;
}

extern "C" LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size == 0 ? 1 : size); }

extern "C" void CoTaskMemFree(LPVOID memory) { std::free(memory); }
