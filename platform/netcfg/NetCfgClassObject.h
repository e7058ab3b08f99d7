#pragma once

#include "platform/NetCfg.h"
#include "platform/com/ComObject.h"

namespace platform {

class NetCfgObject;

// One class of components (protocols) within a session; installs and removes through that session.
class NetCfgClassObject : public ComObject, public INetCfgClass, public INetCfgClassSetup {
public:
    // Holds a reference to the session for its whole life.
    static IUnknown* create(NetCfgObject* session, const GUID& classGuid);

    PLATFORM_COM_REFERENCES

    // The answer file and sections are read by the component's own setup, which this machine does not run; the
    // component's INF in the INF folder says what to install.
    HRESULT STDMETHODCALLTYPE Install(LPCWSTR infId, OBO_TOKEN* oboToken, DWORD setupFlags, DWORD upgradeFromBuildNo,
                                      LPCWSTR answerFile, LPCWSTR answerSections,
                                      INetCfgComponent** component) override;
    HRESULT STDMETHODCALLTYPE DeInstall(INetCfgComponent* component, OBO_TOKEN* oboToken, LPWSTR* references) override;

private:
    NetCfgClassObject(NetCfgObject* session, const GUID& classGuid);
    ~NetCfgClassObject() override;

    NetCfgObject* session_;
    GUID classGuid_;
};

}  // namespace platform
