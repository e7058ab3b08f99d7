#pragma once

#include "platform/NetCfg.h"
#include "platform/com/ComObject.h"
#include "platform/netcfg/ComponentStore.h"

namespace platform {

// One component as a session found or installed it.
class NetCfgComponentObject : public ComObject, public INetCfgComponent {
public:
    static INetCfgComponent* create(const ComponentRecord& record);
    // The record behind a component this layer handed out, or null for any other object.
    static const ComponentRecord* recordOf(INetCfgComponent* component);

    PLATFORM_COM_REFERENCES
    HRESULT STDMETHODCALLTYPE GetClassGuid(GUID* classGuid) override;

private:
    explicit NetCfgComponentObject(const ComponentRecord& record) : record_(record) {}
    ComponentRecord record_;
};

}  // namespace platform
