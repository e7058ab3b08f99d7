#include "platform/netcfg/NetCfgObject.h"

#include <cstring>
#include <new>

#include "platform/Advapi32.h"
#include "platform/Kernel32.h"
#include "platform/netcfg/NetCfgClassObject.h"
#include "platform/netcfg/NetCfgComponentObject.h"

namespace platform {

LPWSTR coTaskText(const std::u16string& text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return copy;
}

INetCfg* NetCfgObject::create() {
    NetCfgObject* object = new (std::nothrow) NetCfgObject;
    return object;
}

HRESULT NetCfgObject::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_INetCfg) return handOut(static_cast<INetCfg*>(this), object);
    if (riid == IID_INetCfgLock) return handOut(static_cast<INetCfgLock*>(this), object);
    return E_NOINTERFACE;
}

HRESULT NetCfgObject::Initialize(PVOID) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (initialized_) return NETCFG_E_ALREADY_INITIALIZED;
    initialized_ = true;
    return S_OK;
}

HRESULT NetCfgObject::Uninitialize() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!initialized_) return NETCFG_E_NOT_INITIALIZED;
    staged_.clear();
    initialized_ = false;
    return S_OK;
}

HRESULT NetCfgObject::Apply() {
    std::vector<Change> changes;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!initialized_) return NETCFG_E_NOT_INITIALIZED;
        if (!lock_.held()) return NETCFG_E_NO_WRITE_LOCK;
        changes.swap(staged_);
    }
    for (const Change& change : changes) {
        const HRESULT result = change.install ? InfInstaller::execute(*change.install)
                                              : InfInstaller::execute(*change.remove);
        if (FAILED(result)) return result;
    }
    return NetCfgBehaviour::applyNeedsReboot() ? NETCFG_S_REBOOT : S_OK;
}

HRESULT NetCfgObject::findStaged(const std::u16string& id, ComponentRecord& record) {
    const ComponentStore::Loaded stored = ComponentStore::load(id, record);
    if (stored == ComponentStore::Loaded::Corrupt) {
        SetLastError(ERROR_INVALID_DATA);
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }
    bool found = stored == ComponentStore::Loaded::Found;
    std::lock_guard<std::mutex> guard(mutex_);
    for (const Change& change : staged_) {
        if (change.install && InfFile::equalNoCase(change.install->record.id, id)) {
            record = change.install->record;
            found = true;
        } else if (change.remove && InfFile::equalNoCase(change.remove->id, id)) {
            found = false;
        }
    }
    return found ? S_OK : S_FALSE;
}

HRESULT NetCfgObject::FindComponent(LPCWSTR infId, INetCfgComponent** component) {
    if (component == nullptr || infId == nullptr) return E_POINTER;
    *component = nullptr;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!initialized_) return NETCFG_E_NOT_INITIALIZED;
    }
    ComponentRecord record;
    const HRESULT found = findStaged(infId, record);
    if (found != S_OK) return found;
    *component = NetCfgComponentObject::create(record);
    return *component != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT NetCfgObject::QueryNetCfgClass(const GUID* classGuid, REFIID riid, void** object) {
    if (classGuid == nullptr || object == nullptr) return E_POINTER;
    *object = nullptr;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!initialized_) return NETCFG_E_NOT_INITIALIZED;
    }
    // Protocols are the one class of components this machine knows.
    if (*classGuid != GUID_DEVCLASS_NETTRANS) return E_INVALIDARG;
    IUnknown* created = NetCfgClassObject::create(this, *classGuid);
    if (created == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = created->QueryInterface(riid, object);
    created->Release();
    return result;
}

HRESULT NetCfgObject::AcquireWriteLock(DWORD timeoutMs, LPCWSTR clientDescription, LPWSTR* holderDescription) {
    if (holderDescription != nullptr) *holderDescription = nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    if (initialized_) return NETCFG_E_ALREADY_INITIALIZED;
    std::u16string holder;
    switch (lock_.acquire(timeoutMs, clientDescription ? clientDescription : u"", holder)) {
    case WriteLock::Outcome::Acquired: return S_OK;
    case WriteLock::Outcome::HeldByOther:
        if (holderDescription != nullptr) *holderDescription = coTaskText(holder);
        return S_FALSE;
    case WriteLock::Outcome::Failed: break;
    }
    return HRESULT_FROM_WIN32(GetLastError());
}

HRESULT NetCfgObject::ReleaseWriteLock() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (initialized_) return NETCFG_E_ALREADY_INITIALIZED;
    if (!lock_.held()) return S_FALSE;
    lock_.release();
    return S_OK;
}

HRESULT NetCfgObject::IsWriteLocked(LPWSTR* holderDescription) {
    if (holderDescription == nullptr) return E_POINTER;
    *holderDescription = nullptr;
    std::u16string holder;
    if (!WriteLock::isLocked(holder)) return S_FALSE;
    *holderDescription = coTaskText(holder);
    return S_OK;
}

HRESULT NetCfgObject::mayChange() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!initialized_) return NETCFG_E_NOT_INITIALIZED;
    return lock_.held() ? S_OK : NETCFG_E_NO_WRITE_LOCK;
}

void NetCfgObject::stageInstall(InstallPlan plan) {
    std::lock_guard<std::mutex> guard(mutex_);
    staged_.push_back(Change{std::make_unique<InstallPlan>(std::move(plan)), nullptr});
}

void NetCfgObject::stageRemove(RemovePlan plan) {
    std::lock_guard<std::mutex> guard(mutex_);
    staged_.push_back(Change{nullptr, std::make_unique<RemovePlan>(std::move(plan))});
}

}  // namespace platform
