#include "platform/netcfg/NetCfgClassObject.h"

#include <new>

#include "platform/netcfg/InfInstaller.h"
#include "platform/netcfg/NetCfgComponentObject.h"
#include "platform/netcfg/NetCfgObject.h"

namespace platform {

IUnknown* NetCfgClassObject::create(NetCfgObject* session, const GUID& classGuid) {
    auto* object = new (std::nothrow) NetCfgClassObject(session, classGuid);
    return object != nullptr ? static_cast<INetCfgClass*>(object) : nullptr;
}

NetCfgClassObject::NetCfgClassObject(NetCfgObject* session, const GUID& classGuid)
    : session_(session), classGuid_(classGuid) {
    static_cast<INetCfg*>(session_)->AddRef();
}

NetCfgClassObject::~NetCfgClassObject() { static_cast<INetCfg*>(session_)->Release(); }

HRESULT NetCfgClassObject::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_INetCfgClass) return handOut(static_cast<INetCfgClass*>(this), object);
    if (riid == IID_INetCfgClassSetup) return handOut(static_cast<INetCfgClassSetup*>(this), object);
    return E_NOINTERFACE;
}

HRESULT NetCfgClassObject::Install(LPCWSTR infId, OBO_TOKEN*, DWORD, DWORD, LPCWSTR, LPCWSTR,
                                   INetCfgComponent** component) {
    if (component != nullptr) *component = nullptr;
    if (infId == nullptr) return E_POINTER;
    const HRESULT allowed = session_->mayChange();
    if (allowed != S_OK) return allowed;
    if (NetCfgBehaviour::installCancelled()) return HRESULT_FROM_WIN32(ERROR_CANCELLED);
    // A record that cannot be read is never written over: the install fails naming it, until it is removed.
    ComponentRecord installed;
    const HRESULT found = session_->findStaged(infId, installed);
    if (FAILED(found)) return found;
    InstallPlan plan;
    const HRESULT planned = InfInstaller::planInstall(infId, classGuid_, plan);
    if (FAILED(planned)) return planned;
    const ComponentRecord record = plan.record;
    session_->stageInstall(std::move(plan));
    if (component != nullptr) {
        *component = NetCfgComponentObject::create(record);
        if (*component == nullptr) return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT NetCfgClassObject::DeInstall(INetCfgComponent* component, OBO_TOKEN*, LPWSTR* references) {
    if (references != nullptr) *references = nullptr;
    const ComponentRecord* given = NetCfgComponentObject::recordOf(component);
    if (given == nullptr) return E_POINTER;
    const HRESULT allowed = session_->mayChange();
    if (allowed != S_OK) return allowed;
    ComponentRecord record;
    const HRESULT found = session_->findStaged(given->id, record);
    if (FAILED(found)) return found;
    if (found != S_OK) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    RemovePlan plan;
    const HRESULT planned = InfInstaller::planRemove(record, plan);
    if (FAILED(planned)) return planned;
    session_->stageRemove(std::move(plan));
    return S_OK;
}

}  // namespace platform
