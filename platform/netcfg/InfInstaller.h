#pragma once

#include <string>
#include <vector>

#include "platform/Types.h"
#include "platform/netcfg/ComponentStore.h"
#include "platform/setupapi/InfFile.h"

namespace platform {

// What installing a component from its INF puts on the machine, worked out before anything is touched.
struct InstallPlan {
    struct FileCopy {
        std::string source;       // host path
        std::string destination;  // host path
        bool intoInfFolder = false;
    };
    struct Service {
        std::u16string name;
        std::u16string displayName;
        DWORD type = 0;
        DWORD start = 0;
        DWORD errorControl = 0;
        std::u16string binary;  // Windows path
    };
    ComponentRecord record;
    std::u16string sourceLocation;
    std::vector<FileCopy> copies;
    std::vector<Service> services;
};

// What removing it takes away: the component and the services its INF deletes.
struct RemovePlan {
    std::u16string id;
    std::vector<std::u16string> services;
};

// Follows an INF's install section: CopyFiles with DestinationDirs, the .Services section's AddService lines and the
// .Remove.Services section's DelService lines. Registry additions (AddReg) have no place on this machine.
class InfInstaller {
public:
    // Finds the INF in the INF folder whose models offer the id (and whose ClassGUID matches, when it names one).
    // SPAPI_E_NO_DRIVER_SELECTED when none does.
    static HRESULT planInstall(const std::u16string& id, const GUID& classGuid, InstallPlan& plan);
    static HRESULT planRemove(const ComponentRecord& record, RemovePlan& plan);

    // Each step is done in order; the first failure stops and is returned, what was done stays.
    static HRESULT execute(const InstallPlan& plan);
    static HRESULT execute(const RemovePlan& plan);

    // "%12%\x.sys" and friends: the Windows folder of a SetupAPI directory id, "" for an id this machine lacks.
    static std::u16string folderOfDirectoryId(const std::u16string& id);
};

}  // namespace platform
