#include "platform/netcfg/NetCfgComponentObject.h"

#include <new>

namespace platform {

INetCfgComponent* NetCfgComponentObject::create(const ComponentRecord& record) {
    return new (std::nothrow) NetCfgComponentObject(record);
}

const ComponentRecord* NetCfgComponentObject::recordOf(INetCfgComponent* component) {
    auto* ours = dynamic_cast<NetCfgComponentObject*>(component);
    return ours != nullptr ? &ours->record_ : nullptr;
}

HRESULT NetCfgComponentObject::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_INetCfgComponent) return handOut(static_cast<INetCfgComponent*>(this), object);
    return E_NOINTERFACE;
}

HRESULT NetCfgComponentObject::GetClassGuid(GUID* classGuid) {
    if (classGuid == nullptr) return E_POINTER;
    *classGuid = record_.classGuid;
    return S_OK;
}

}  // namespace platform
