// A stand-in for Windows' network configuration component (netcfgx.dll) in a Wine prefix, where Wine's own answers
// E_NOTIMPL: the INetCfg calls that install and remove a protocol, over Wine's setupapi (ComponentStore) and a
// machine-wide write lock (WriteLock). Tests reach the results a real configuration can give through variables of
// the process that loads it (forcedResult). A test fixture: it never ships.
#include <windows.h>
#include <objbase.h>
#include <netcfgx.h>

#include <atomic>
#include <cstring>
#include <cwchar>

#include "ComponentStore.h"
#include "WriteLock.h"

namespace {

// Objects alive in this DLL, factories included: each Counted member adds one when constructed and
// takes it back when destroyed. DllCanUnloadNow reads it.
std::atomic<long> liveObjects{0};

// The result a test asks for instead of the call's own, as hexadecimal text in the named variable ("0x0004A020").
bool forcedResult(const wchar_t* variable, HRESULT* result) {
    wchar_t text[32] = {};
    const DWORD length = GetEnvironmentVariableW(variable, text, 32);
    // GetEnvironmentVariableW returns the length without the terminator when the value fits, and
    // the size it needs when it does not. So 0 covers an unset or empty variable, 31 characters
    // still fit, and 32 or more means the buffer holds no usable text. In base 16 wcstoul accepts
    // the "0x" prefix, and "0x0004A020" comes back as that same number.
    if (length == 0 || length >= 32) return false;
    *result = static_cast<HRESULT>(std::wcstoul(text, nullptr, 16));
    return true;
}

// The install and deinstall results are answered before the component store is touched, so a
// forced success changes nothing on the machine. The apply result counts only once Apply's own
// state checks have passed.
const wchar_t kForcedInstall[] = L"NETCFG_STANDIN_INSTALL_RESULT";
const wchar_t kForcedApply[] = L"NETCFG_STANDIN_APPLY_RESULT";
const wchar_t kForcedDeInstall[] = L"NETCFG_STANDIN_DEINSTALL_RESULT";

// Strings handed out through COM are freed by the caller with CoTaskMemFree, so the copy has to
// come from CoTaskMemAlloc.
wchar_t* taskCopy(const std::wstring& text) {
    // The terminator is counted too: the 16 characters of "ZOLR_ZOLRNDISUIO" take (16 + 1) * 2 =
    // 34 bytes with Windows' two-byte wchar_t.
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    wchar_t* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    // A failed allocation is passed on as null, which GetId turns into E_OUTOFMEMORY.
    if (copy != nullptr) std::memcpy(copy, text.c_str(), bytes);
    return copy;
}

// The reference count and IUnknown of every object here.
template <typename Self>
class Counted {
public:
    Counted() { ++liveObjects; }
    virtual ~Counted() { --liveObjects; }
    ULONG addRef() { return ++references_; }
    // The counter is a member of the object it counts, so the owner passes itself in to be
    // deleted, and the counter goes with it.
    ULONG release(Self* self) {
        // The new count is kept in a local because references_ no longer exists after the delete.
        // The atomic decrement also lets only one of several releasing threads see 0.
        const ULONG left = --references_;
        if (left == 0) delete self;
        return left;
    }

private:
    // An object is born with one reference, which belongs to whoever created it with new.
    std::atomic<ULONG> references_{1};
};

// One AddRef and one Release override the methods of every interface base of the class, so
// pointers to either interface of NetClass or NetCfg share a single count. The macro also declares
// that counter as a member, so it must appear once in each class.
#define STANDIN_IUNKNOWN(Self)                                                     \
    ULONG STDMETHODCALLTYPE AddRef() override { return counted_.addRef(); }        \
    ULONG STDMETHODCALLTYPE Release() override { return counted_.release(this); }  \
    Counted<Self> counted_;

class Component final : public INetCfgComponent {
public:
    // The record is copied, so the object does not depend on the NetClass or NetCfg that found it.
    explicit Component(const ComponentStore::Component& record) : record_(record) {}
    const ComponentStore::Component& record() const { return record_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_INetCfgComponent) {
            AddRef();
            *object = static_cast<INetCfgComponent*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STANDIN_IUNKNOWN(Component)

    HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHelpText(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
        *id = taskCopy(record_.id);
        return *id != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetCharacteristics(LPDWORD) override { return E_NOTIMPL; }
    // The instance is kept as GUID text in braces, the form CLSIDFromString parses; its HRESULT is
    // returned as it is.
    HRESULT STDMETHODCALLTYPE GetInstanceGuid(GUID* guid) override {
        return CLSIDFromString(record_.instance.c_str(), guid);
    }
    HRESULT STDMETHODCALLTYPE GetPnpDevNodeId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClassGuid(GUID* guid) override {
        *guid = record_.classGuid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBindName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDeviceStatus(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenParamKey(HKEY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RaisePropertyUi(HWND, DWORD, IUnknown*) override { return E_NOTIMPL; }

private:
    ComponentStore::Component record_;
};

class NetClass final : public INetCfgClass, public INetCfgClassSetup {
public:
    explicit NetClass(const GUID& classGuid) : classGuid_(classGuid) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        // IUnknown is answered with the INetCfgClass base each time. COM compares objects by their
        // IUnknown pointer, and the two bases have different addresses.
        if (riid == IID_IUnknown || riid == IID_INetCfgClass) {
            *object = static_cast<INetCfgClass*>(this);
        } else if (riid == IID_INetCfgClassSetup) {
            *object = static_cast<INetCfgClassSetup*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STANDIN_IUNKNOWN(NetClass)

    HRESULT STDMETHODCALLTYPE FindComponent(LPCWSTR id, INetCfgComponent** found) override {
        ComponentStore::Component record;
        if (found != nullptr) *found = nullptr;
        // The store searches all classes, so a component of another class is turned away here.
        // S_FALSE is a success code: callers must compare with S_OK, as SUCCEEDED() would take
        // "not found" for found.
        if (!ComponentStore::find(id, &record) || record.classGuid != classGuid_) return S_FALSE;
        if (found != nullptr) *found = new Component(record);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumComponents(IEnumNetCfgComponent**) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE SelectAndInstall(HWND, OBO_TOKEN*, INetCfgComponent**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Install(LPCWSTR id, OBO_TOKEN*, DWORD, DWORD, LPCWSTR answerFile, LPCWSTR,
                                      INetCfgComponent** installed) override {
        // Cleared before anything can return, so that a forced, invalid or failed install leaves
        // the caller a null pointer.
        if (installed != nullptr) *installed = nullptr;
        HRESULT result;
        if (forcedResult(kForcedInstall, &result)) return result;
        if (id == nullptr || answerFile == nullptr) return E_INVALIDARG;
        ComponentStore::Component record;
        result = ComponentStore::install(classGuid_, id, answerFile, &record);
        // Only S_OK itself yields an object, created with the one reference the caller must
        // release. Any other result, success codes included, leaves *installed null.
        if (result == S_OK && installed != nullptr) *installed = new Component(record);
        return result;
    }
    HRESULT STDMETHODCALLTYPE DeInstall(INetCfgComponent* component, OBO_TOKEN*, LPWSTR* references) override {
        if (references != nullptr) *references = nullptr;
        HRESULT result;
        if (forcedResult(kForcedDeInstall, &result)) return result;
        if (component == nullptr) return E_INVALIDARG;
        // Only components that this configuration handed out can be named.
        return ComponentStore::remove(static_cast<Component*>(component)->record());
    }

private:
    GUID classGuid_;
};

// Initialization and the write lock are separate states: the lock can be taken and released
// without Initialize, while Apply wants both. Uninitialize leaves the lock as it is;
// ReleaseWriteLock or the destruction of lock_ with this object gives it back.
class NetCfg final : public INetCfg, public INetCfgLock {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_INetCfg) {
            *object = static_cast<INetCfg*>(this);
        } else if (riid == IID_INetCfgLock) {
            *object = static_cast<INetCfgLock*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STANDIN_IUNKNOWN(NetCfg)

    HRESULT STDMETHODCALLTYPE Initialize(PVOID) override {
        if (initialized_) return NETCFG_E_ALREADY_INITIALIZED;
        initialized_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Uninitialize() override {
        if (!initialized_) return NETCFG_E_NOT_INITIALIZED;
        initialized_ = false;
        return S_OK;
    }
    // The changes were made as each call came; what is left is the answer a test may have asked for.
    HRESULT STDMETHODCALLTYPE Apply() override {
        if (!initialized_) return NETCFG_E_NOT_INITIALIZED;
        // Checked before the forced result is looked up, so a test that forces an answer still has
        // to hold the lock to get it.
        if (!lock_.held()) return NETCFG_E_NO_WRITE_LOCK;
        HRESULT result;
        return forcedResult(kForcedApply, &result) ? result : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnumComponents(const GUID*, IEnumNetCfgComponent**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindComponent(LPCWSTR id, INetCfgComponent** found) override {
        if (found != nullptr) *found = nullptr;
        if (!initialized_) return NETCFG_E_NOT_INITIALIZED;
        ComponentStore::Component record;
        // A null id is answered like an unknown one, with S_FALSE, and never reaches the store.
        if (id == nullptr || !ComponentStore::find(id, &record)) return S_FALSE;
        if (found != nullptr) *found = new Component(record);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryNetCfgClass(const GUID* classGuid, REFIID riid, void** object) override {
        *object = nullptr;
        if (!initialized_) return NETCFG_E_NOT_INITIALIZED;
        if (classGuid == nullptr) return E_INVALIDARG;
        NetClass* netClass = new NetClass(*classGuid);
        const HRESULT result = netClass->QueryInterface(riid, object);
        // Drops the creator's reference. When QueryInterface succeeded the count goes from 2 to 1
        // and the caller owns the object; when it failed it goes from 1 to 0, which deletes the
        // object, and *object is null.
        netClass->Release();
        return result;
    }

    HRESULT STDMETHODCALLTYPE AcquireWriteLock(DWORD timeoutMs, LPCWSTR client, LPWSTR* holder) override {
        return lock_.acquire(timeoutMs, client, holder);
    }
    HRESULT STDMETHODCALLTYPE ReleaseWriteLock() override { return lock_.release(); }
    // Asks for the noted holder on the machine, not for this object's own lock, so it also answers
    // for a lock another process holds.
    HRESULT STDMETHODCALLTYPE IsWriteLocked(LPWSTR* holder) override { return WriteLock::holderOf(holder); }

private:
    bool initialized_ = false;
    WriteLock lock_;
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            AddRef();
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STANDIN_IUNKNOWN(Factory)

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        *object = nullptr;
        // Aggregation would need an inner IUnknown that delegates to the outer one, which the
        // shared counter does not offer.
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        NetCfg* netCfg = new NetCfg;
        const HRESULT result = netCfg->QueryInterface(riid, object);
        netCfg->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    *object = nullptr;
    if (clsid != CLSID_CNetCfg) return CLASS_E_CLASSNOTAVAILABLE;
    Factory* factory = new Factory;
    // The same hand-over as in CreateInstance: QueryInterface takes the caller's reference, then
    // Release drops the one from new.
    const HRESULT result = factory->QueryInterface(riid, object);
    factory->Release();
    return result;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return liveObjects == 0 ? S_OK : S_FALSE; }
