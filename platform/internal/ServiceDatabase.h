#pragma once

#include <memory>
#include <string>

#include "platform/Advapi32.h"

namespace platform {

// The service control manager's database: machine-wide, under the machine root's "services" folder, one record file
// per service ("<KEY>.service", KEY the upper-cased name as ObjectFileName encodes it), changed only under the flock
// of "services/.lock". Every open service handle holds a shared flock of "<KEY>.holds", so a service marked for
// deletion leaves the database once it has stopped and no process holds a handle to it, even when a holder died.
// Pending states move on the clock of the process that looks (see testing/ServiceBehaviourFile.cpp for what a test
// can set).
// Each operation returns ERROR_SUCCESS or the Win32 error.
class ServiceDatabase {
public:
    struct Config {
        std::u16string name;
        std::u16string displayName;
        std::u16string imagePath;
        DWORD type = SERVICE_KERNEL_DRIVER;
        DWORD startType = SERVICE_DEMAND_START;
        DWORD errorControl = SERVICE_ERROR_NORMAL;
    };

    // What keeps a service in the database while a handle to it is open.
    class Hold {
    public:
        Hold(std::u16string name, int fd) : name_(std::move(name)), fd_(fd) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        // Lets go, then removes the service when it was marked for deletion and nothing else keeps it.
        ~Hold();
        const std::u16string& name() const { return name_; }

    private:
        std::u16string name_;
        int fd_;
    };

    static DWORD create(const Config& config, std::unique_ptr<Hold>* hold);
    static DWORD open(const std::u16string& name, std::unique_ptr<Hold>* hold);
    static DWORD start(const std::u16string& name);
    // status is filled whenever the service exists, on failure too, as ControlService does.
    static DWORD control(const std::u16string& name, DWORD control, SERVICE_STATUS* status);
    static DWORD query(const std::u16string& name, SERVICE_STATUS_PROCESS* status);
    static DWORD markForDeletion(const std::u16string& name);
    static bool isRunning(const std::u16string& name);
    // ERROR_SUCCESS while the service runs, ERROR_FILE_NOT_FOUND while it is absent or not running, else why its
    // state cannot be told (ERROR_INVALID_DATA for a record that cannot be read, ERROR_TOO_MANY_OPEN_FILES...).
    static DWORD running(const std::u16string& name);

    // The record file of the service when it is there but cannot be read as a record, else "".
    static std::string corruptRecord(const std::u16string& name);
    // Removes a record that cannot be read, so that the service can be created afresh; false when there was none.
    static bool discardCorrupt(const std::u16string& name);

    // The files of a service under the current machine root; "" for a name no service can have.
    static std::string recordFile(const std::u16string& name);
    static std::string behaviourFile(const std::u16string& name);
};

// Whether the service of that name exists and is running now; the protocol driver serves its device only then.
bool ServiceIsRunning(const char16_t* name);

}  // namespace platform
