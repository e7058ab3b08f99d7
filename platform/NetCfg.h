#pragma once

#include "platform/Ole32.h"

// The network configuration: components (protocols, services, clients) installed from INF files, changed under a
// machine-wide write lock and committed by Apply.
#define NETCFG_E_ALREADY_INITIALIZED ((HRESULT)0x8004A020L)
#define NETCFG_E_NOT_INITIALIZED ((HRESULT)0x8004A021L)
#define NETCFG_E_IN_USE ((HRESULT)0x8004A022L)
#define NETCFG_E_NO_WRITE_LOCK ((HRESULT)0x8004A024L)
#define NETCFG_S_REBOOT ((HRESULT)0x0004A020L)
#define NETCFG_S_STILL_REFERENCED ((HRESULT)0x0004A023L)

// The setup error "no driver selected" as an HRESULT: no INF in the INF folder offers the component.
#define SPAPI_E_NO_DRIVER_SELECTED ((HRESULT)0x800F0203L)

#define NSF_PRIMARYINSTALL 0x00000001
#define NSF_POSTSYSINSTALL 0x00000002

#ifndef ERROR_NOT_FOUND
#define ERROR_NOT_FOUND 1168L
#endif
#ifndef ERROR_CANCELLED
#define ERROR_CANCELLED 1223L
#endif

struct INetCfgComponent;

typedef enum tagOBO_TOKEN_TYPE { OBO_USER = 1, OBO_COMPONENT = 2, OBO_SOFTWARE = 3 } OBO_TOKEN_TYPE;

typedef struct tagOBO_TOKEN {
    OBO_TOKEN_TYPE Type;
    INetCfgComponent* pncc;
    LPCWSTR pszwManufacturer;
    LPCWSTR pszwProduct;
    LPCWSTR pszwDisplayName;
    BOOL fRegistered;
} OBO_TOKEN;

struct INetCfg : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Initialize(PVOID reserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE Uninitialize() = 0;
    virtual HRESULT STDMETHODCALLTYPE Apply() = 0;
    // S_FALSE with a null component when no component has that id.
    virtual HRESULT STDMETHODCALLTYPE FindComponent(LPCWSTR infId, INetCfgComponent** component) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryNetCfgClass(const GUID* classGuid, REFIID riid, void** object) = 0;

protected:
    ~INetCfg() = default;
};

struct INetCfgLock : public IUnknown {
    // S_FALSE when another holder kept the lock for the whole wait; holder then gets its description, allocated
    // with CoTaskMemAlloc.
    virtual HRESULT STDMETHODCALLTYPE AcquireWriteLock(DWORD timeoutMs, LPCWSTR clientDescription,
                                                       LPWSTR* holderDescription) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseWriteLock() = 0;
    // S_OK with the holder's description when some holder has the lock, S_FALSE when nobody has it.
    virtual HRESULT STDMETHODCALLTYPE IsWriteLocked(LPWSTR* holderDescription) = 0;

protected:
    ~INetCfgLock() = default;
};

struct INetCfgClass : public IUnknown {
protected:
    ~INetCfgClass() = default;
};

struct INetCfgClassSetup : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Install(LPCWSTR infId, OBO_TOKEN* oboToken, DWORD setupFlags,
                                              DWORD upgradeFromBuildNo, LPCWSTR answerFile, LPCWSTR answerSections,
                                              INetCfgComponent** component) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeInstall(INetCfgComponent* component, OBO_TOKEN* oboToken,
                                                LPWSTR* references) = 0;

protected:
    ~INetCfgClassSetup() = default;
};

struct INetCfgComponent : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassGuid(GUID* classGuid) = 0;

protected:
    ~INetCfgComponent() = default;
};

extern const CLSID CLSID_CNetCfg;
extern const IID IID_INetCfg;
extern const IID IID_INetCfgLock;
extern const IID IID_INetCfgClass;
extern const IID IID_INetCfgClassSetup;
extern const IID IID_INetCfgComponent;
extern const GUID GUID_DEVCLASS_NETTRANS;
