#pragma once

#include <string>
#include <vector>

#include "duzAviv/Export.h"
#include "duzAviv/Win32.h"

namespace duzAviv {

// What a maintenance program needs to know of the protocol driver and to do with it, as plain data: the state of
// the service and of the network component, the driver package and where it was looked for, the connections that
// hold the driver, the state files that cannot be read. Paths are the host's.
class DUZAVIV_API DriverMaintenance {
public:
    // A state file (or folder) that no state file may be, with what is wrong with it.
    struct DamagedFile {
        std::string path;
        std::string problem;
    };

    // The connections that hold the driver, counted from the living ones.
    struct InstallCount {
        long living = 0;                     // below zero when it cannot be read
        std::vector<DamagedFile> damage;     // what keeps the count from being read, if that is known
        DWORD error = 0;                     // the reason otherwise
    };

    enum class ServiceState { NotInstalled, Stopped, Starting, Running, Stopping, Other, Corrupt, Unknown };
    struct Service {
        ServiceState state = ServiceState::Unknown;
        DWORD currentState = 0;              // the service manager's own state, for Other
        std::string corruptRecord;           // the record that cannot be read, for Corrupt
        bool managerUnreachable = false;     // for Unknown: the service manager itself could not be opened
        DWORD error = 0;                     // for Unknown
    };

    enum class ComponentState { NotRegistered, Registered, Corrupt, Unknown };
    struct Component {
        ComponentState state = ComponentState::Unknown;
        std::string corruptRecord;           // for Corrupt
        long answer = 0;                     // the network configuration's answer, for Unknown
    };

    // A file an install places: known is false when the library cannot say where it goes.
    struct PlacedFile {
        bool known = false;
        std::string path;
        bool present = false;
    };

    struct Package {
        bool found = false;
        std::string folder;                  // the package taken
        std::vector<std::string> searched;   // the folders looked at in vain, in their order
        std::string searchedText;            // the same in the library's words, its own paths joined by "; "
        std::string architectureFolder;      // the folder a package holds for this machine
        std::string folderVariable;          // the environment variable that may name a package folder
    };

    struct Status {
        std::string machineRoot;
        InstallCount count;
        Service service;
        PlacedFile driverImage;
        PlacedFile inf;
        PlacedFile pnf;
        Component component;
        Package package;
        std::vector<DamagedFile> damaged;
    };

    enum class InstallOutcome { AlreadyRunning, Installed, Failed };

    enum class RemovalOutcome { NothingInstalled, Removed, Failed, Held, DamageNotCleared, CorruptServiceRecordKept };
    struct Removal {
        RemovalOutcome outcome = RemovalOutcome::Failed;
        InstallCount count;                  // for Held: living connections, or a count that cannot be read
        std::vector<DamagedFile> cleared;    // the damaged state files removed first
        DamagedFile notCleared;              // for DamageNotCleared
        int clearErrno = 0;                  // for DamageNotCleared
        std::string corruptServiceRecord;    // the unreadable service record found, and removed unless kept
        DWORD error = 0;                     // for CorruptServiceRecordKept
    };

    static std::string serviceName();
    static std::string componentId();
    // "" when the machine root cannot be used; machineRootProblem() then says why.
    static std::string machineRoot();
    static std::string machineRootProblem();

    // The path of the service's or the component's record when it cannot be read, "" otherwise.
    static std::string corruptServiceRecord();
    static std::string corruptComponentRecord();

    static InstallCount installCount();
    static Service service();
    static Component component();
    static Package package();
    static std::vector<DamagedFile> damagedFiles();
    static Status status();

    // Installs and starts the driver unless it is running; an open meanwhile waits for this install.
    static InstallOutcome install();
    // Removes the damaged state files, unreadable records, the component, the service and the files an install
    // places; what is left afterwards decides the outcome. Nothing is touched while a living connection holds the
    // driver, or while the count cannot be read (whoever holds the driver may count in what is there).
    static Removal remove();
};

}  // namespace duzAviv
