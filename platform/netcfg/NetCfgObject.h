#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/NetCfg.h"
#include "platform/com/ComObject.h"
#include "platform/netcfg/InfInstaller.h"
#include "platform/netcfg/WriteLock.h"

namespace platform {

// CLSID_CNetCfg: one session with the network configuration. Changes made through its classes wait in the session
// until Apply commits them; Uninitialize drops what was not applied. Changes need the machine-wide write lock, which
// is taken before Initialize and given back after Uninitialize.
class NetCfgObject : public ComObject, public INetCfg, public INetCfgLock {
public:
    // A new object holding one reference, or null.
    static INetCfg* create();

    PLATFORM_COM_REFERENCES

    HRESULT STDMETHODCALLTYPE Initialize(PVOID reserved) override;
    HRESULT STDMETHODCALLTYPE Uninitialize() override;
    HRESULT STDMETHODCALLTYPE Apply() override;
    HRESULT STDMETHODCALLTYPE FindComponent(LPCWSTR infId, INetCfgComponent** component) override;
    HRESULT STDMETHODCALLTYPE QueryNetCfgClass(const GUID* classGuid, REFIID riid, void** object) override;

    HRESULT STDMETHODCALLTYPE AcquireWriteLock(DWORD timeoutMs, LPCWSTR clientDescription,
                                               LPWSTR* holderDescription) override;
    HRESULT STDMETHODCALLTYPE ReleaseWriteLock() override;
    HRESULT STDMETHODCALLTYPE IsWriteLocked(LPWSTR* holderDescription) override;

    // For the class objects of this session. NETCFG_E_NOT_INITIALIZED or NETCFG_E_NO_WRITE_LOCK when changes may not
    // be made now.
    HRESULT mayChange();
    void stageInstall(InstallPlan plan);
    void stageRemove(RemovePlan plan);
    // The component as this session sees it, staged changes included: S_OK, S_FALSE when it is not installed, or
    // HRESULT_FROM_WIN32(ERROR_INVALID_DATA) with that last error when its record is corrupt.
    HRESULT findStaged(const std::u16string& id, ComponentRecord& record);

private:
    NetCfgObject() = default;

    struct Change {
        std::unique_ptr<InstallPlan> install;
        std::unique_ptr<RemovePlan> remove;
    };

    std::mutex mutex_;
    bool initialized_ = false;
    WriteLock lock_;
    std::vector<Change> staged_;
};

// Text for an out parameter, allocated with CoTaskMemAlloc; null when memory is short.
LPWSTR coTaskText(const std::u16string& text);

}  // namespace platform
