// advapi32: the service control manager over the machine's service database.
#include "platform/Advapi32.h"

#include <cstring>
#include <memory>

#include "platform/Errors.h"
#include "platform/Kernel32.h"
#include "platform/internal/HandleTable.h"
#include "platform/internal/KernelObject.h"
#include "platform/internal/MachineRoot.h"
#include "platform/internal/ServiceDatabase.h"

namespace platform {
namespace {

// Held as a string object, so that comparing it with a caller's pointer compares the characters
// and not the addresses.
const std::u16string kActiveDatabase = SERVICES_ACTIVE_DATABASEW;

// What the generic rights stand for on the manager and on a service.
struct GenericMapping {
    DWORD read, write, execute, all;
};
constexpr GenericMapping kManagerMapping = {
    STANDARD_RIGHTS_READ | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS,
    STANDARD_RIGHTS_WRITE | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG,
    STANDARD_RIGHTS_EXECUTE | SC_MANAGER_CONNECT | SC_MANAGER_LOCK, SC_MANAGER_ALL_ACCESS};
constexpr GenericMapping kServiceMapping = {
    STANDARD_RIGHTS_READ | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
        SERVICE_ENUMERATE_DEPENDENTS,
    STANDARD_RIGHTS_WRITE | SERVICE_CHANGE_CONFIG,
    STANDARD_RIGHTS_EXECUTE | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL,
    SERVICE_ALL_ACCESS};
constexpr DWORD kGenericRights = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;

// Turns the rights asked for into the specific ones that later calls test. GENERIC_READ on a
// service brings SERVICE_QUERY_STATUS but not SERVICE_START, so such a handle can be queried while
// StartServiceW is refused. Specific rights pass through unchanged, and several generic ones add
// up.
DWORD granted(DWORD desired, const GenericMapping& mapping) {
    DWORD rights = desired & ~kGenericRights;
    if (desired & GENERIC_READ) rights |= mapping.read;
    if (desired & GENERIC_WRITE) rights |= mapping.write;
    if (desired & GENERIC_EXECUTE) rights |= mapping.execute;
    if (desired & GENERIC_ALL) rights |= mapping.all;
    return rights;
}

// Holds nothing but the rights fixed when it was opened. Being a type of its own lets
// HandleTable::findAs refuse a service handle where a manager is needed.
class ManagerHandle : public KernelObject {
public:
    explicit ManagerHandle(DWORD access) : access(access) {}
    const DWORD access;
};

// Owns its hold on the service for as long as the object lives. hold_ must not be null, since
// name() reads through it without a test.
class ServiceHandle : public KernelObject {
public:
    ServiceHandle(std::unique_ptr<ServiceDatabase::Hold> hold, DWORD access) : access(access), hold_(std::move(hold)) {}
    const std::u16string& name() const { return hold_->name(); }
    const DWORD access;

private:
    std::unique_ptr<ServiceDatabase::Hold> hold_;
};

// Service handles live in the same HandleTable as the other kernel objects, so these two casts are
// all that separates the two handle types.
SC_HANDLE asScHandle(HANDLE handle) { return reinterpret_cast<SC_HANDLE>(handle); }
HANDLE asHandle(SC_HANDLE handle) { return reinterpret_cast<HANDLE>(handle); }

// Sets the error and passes the failure value through, so a caller can do both in one return: a
// null SC_HANDLE, FALSE or an empty pointer.
template <typename T>
T fail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

// Sets the last error on success too, which clears whatever an earlier call left there.
BOOL outcome(DWORD error) {
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

// The service behind a handle when the handle grants needed; else null with the last error set.
std::shared_ptr<ServiceHandle> serviceWith(SC_HANDLE handle, DWORD needed) {
    // The shared pointer keeps the object alive for the whole call, even if another thread closes
    // the handle meanwhile.
    auto service = HandleTable::findAs<ServiceHandle>(asHandle(handle));
    if (!service) return fail(ERROR_INVALID_HANDLE, std::shared_ptr<ServiceHandle>());
    // Every needed bit must be present, not just one of them.
    if ((service->access & needed) != needed) return fail(ERROR_ACCESS_DENIED, std::shared_ptr<ServiceHandle>());
    return service;
}

// Any manager handle will do, whatever its rights. The hold is taken before a handle exists, so a
// failed open leaves nothing in the table.
SC_HANDLE openService(SC_HANDLE manager, const std::u16string& name, DWORD desiredAccess) {
    if (!HandleTable::findAs<ManagerHandle>(asHandle(manager))) return fail(ERROR_INVALID_HANDLE, SC_HANDLE());
    std::unique_ptr<ServiceDatabase::Hold> hold;
    const DWORD error = ServiceDatabase::open(name, &hold);
    if (error != ERROR_SUCCESS) return fail(error, SC_HANDLE());
    HANDLE handle = HandleTable::insert(
        std::make_shared<ServiceHandle>(std::move(hold), granted(desiredAccess, kServiceMapping)));
    // Set after the insert, so the caller sees success whatever the steps before left as the last
    // error.
    SetLastError(ERROR_SUCCESS);
    return asScHandle(handle);
}

// One unit per byte, the inverse of keeping the low byte of each UTF-16 unit.
std::u16string widened(LPCSTR text) {
    std::u16string wide;
    // The cast stops sign extension: byte 0xE9 becomes 0x00E9, where a signed char would give
    // 0xFFE9.
    for (const char* c = text; *c; ++c) wide.push_back(static_cast<unsigned char>(*c));
    return wide;
}

}  // namespace
}  // namespace platform

using platform::HandleTable;
using platform::ServiceDatabase;

extern "C" SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess) {
    // Null and the empty string both mean the local machine; any other name is refused, even this
    // machine's own.
    if (machineName && *machineName) return platform::fail(ERROR_CALL_NOT_IMPLEMENTED, SC_HANDLE());
    // Without a usable machine root (MachineRoot tells why on stderr) there is no database to open.
    if ((databaseName && databaseName != platform::kActiveDatabase) || platform::MachineRoot::path().empty())
        return platform::fail(ERROR_DATABASE_DOES_NOT_EXIST, SC_HANDLE());
    HANDLE handle = HandleTable::insert(
        std::make_shared<platform::ManagerHandle>(platform::granted(desiredAccess, platform::kManagerMapping)));
    SetLastError(ERROR_SUCCESS);
    return platform::asScHandle(handle);
}

extern "C" SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess) {
    // Tested here because widened reads through the pointer at once.
    if (!serviceName) return platform::fail(ERROR_INVALID_NAME, SC_HANDLE());
    return platform::openService(manager, platform::widened(serviceName), desiredAccess);
}

extern "C" SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) {
    // A null pointer must be caught before it is turned into the string that openService takes.
    if (!serviceName) return platform::fail(ERROR_INVALID_NAME, SC_HANDLE());
    return platform::openService(manager, serviceName, desiredAccess);
}

// The unnamed parameters (load-order group, dependencies, account and password) have no effect.
// The handle and its rights are tested before the other arguments, so a caller without the create
// right gets ERROR_ACCESS_DENIED even when those are wrong too.
extern "C" SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                                    DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                                    LPCWSTR, LPDWORD tagId, LPCWSTR, LPCWSTR, LPCWSTR) {
    const auto owner = HandleTable::findAs<platform::ManagerHandle>(platform::asHandle(manager));
    if (!owner) return platform::fail(ERROR_INVALID_HANDLE, SC_HANDLE());
    if (!(owner->access & SC_MANAGER_CREATE_SERVICE)) return platform::fail(ERROR_ACCESS_DENIED, SC_HANDLE());
    // Only kernel drivers run on this machine; load-order tags belong to boot drivers.
    if (serviceType != SERVICE_KERNEL_DRIVER || tagId) return platform::fail(ERROR_CALL_NOT_IMPLEMENTED, SC_HANDLE());
    if (!serviceName) return platform::fail(ERROR_INVALID_NAME, SC_HANDLE());
    // Both values are unsigned and their constants are the highest valid ones, so one comparison
    // each covers the range: 0 to 4 for the start type, 0 to 3 for the error control.
    if (!binaryPathName || !*binaryPathName || startType > SERVICE_DISABLED || errorControl > SERVICE_ERROR_CRITICAL)
        return platform::fail(ERROR_INVALID_PARAMETER, SC_HANDLE());
    ServiceDatabase::Config config;
    config.name = serviceName;
    // A string cannot be made from a null pointer, so a missing display name is stored as empty.
    config.displayName = displayName ? displayName : u"";
    config.imagePath = binaryPathName;
    config.type = serviceType;
    config.startType = startType;
    config.errorControl = errorControl;
    std::unique_ptr<ServiceDatabase::Hold> hold;
    const DWORD error = ServiceDatabase::create(config, &hold);
    if (error != ERROR_SUCCESS) return platform::fail(error, SC_HANDLE());
    // The creator gets just the rights it asked for, as with an opened service: with SERVICE_START
    // alone it cannot delete the service through this handle.
    HANDLE handle = HandleTable::insert(std::make_shared<platform::ServiceHandle>(
        std::move(hold), platform::granted(desiredAccess, platform::kServiceMapping)));
    SetLastError(ERROR_SUCCESS);
    return platform::asScHandle(handle);
}

extern "C" BOOL DeleteService(SC_HANDLE service) {
    // DELETE is a standard right that GENERIC_WRITE does not bring, so a caller must ask for it by
    // name or through SERVICE_ALL_ACCESS or GENERIC_ALL.
    const auto object = platform::serviceWith(service, DELETE);
    // When the lookup fails, serviceWith has already set the last error, so FALSE is returned
    // without touching it.
    return object ? platform::outcome(ServiceDatabase::markForDeletion(object->name())) : FALSE;
}

// The start arguments are unnamed and go no further.
extern "C" BOOL StartServiceW(SC_HANDLE service, DWORD, LPCWSTR*) {
    const auto object = platform::serviceWith(service, SERVICE_START);
    return object ? platform::outcome(ServiceDatabase::start(object->name())) : FALSE;
}

extern "C" BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    if (!status) return platform::fail(ERROR_INVALID_PARAMETER, FALSE);
    // The right depends on the control code. Codes without a right of their own here fall to
    // SERVICE_USER_DEFINED_CONTROL; whether the code makes sense is left to
    // ServiceDatabase::control.
    const DWORD needed = control == SERVICE_CONTROL_STOP          ? SERVICE_STOP
                         : control == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                         : control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE
                             ? SERVICE_PAUSE_CONTINUE
                             : SERVICE_USER_DEFINED_CONTROL;
    const auto object = platform::serviceWith(service, needed);
    return object ? platform::outcome(ServiceDatabase::control(object->name(), control, status)) : FALSE;
}

extern "C" BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, LPBYTE buffer, DWORD bufferSize,
                                     LPDWORD bytesNeeded) {
    if (!bytesNeeded) return platform::fail(ERROR_INVALID_PARAMETER, FALSE);
    if (infoLevel != SC_STATUS_PROCESS_INFO) return platform::fail(ERROR_INVALID_LEVEL, FALSE);
    const auto object = platform::serviceWith(service, SERVICE_QUERY_STATUS);
    if (!object) return FALSE;
    *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    // The size has been stored by now, so a caller can pass a size of 0 and a null buffer, learn
    // what is needed from the failure, and call again. That is why the null buffer is tested only
    // after the size.
    if (bufferSize < sizeof(SERVICE_STATUS_PROCESS)) return platform::fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    if (!buffer) return platform::fail(ERROR_INVALID_PARAMETER, FALSE);
    // The caller's buffer need not be aligned.
    SERVICE_STATUS_PROCESS status{};
    const DWORD error = ServiceDatabase::query(object->name(), &status);
    // Copied on success only, so a failed query leaves the caller's buffer as it was.
    if (error == ERROR_SUCCESS) std::memcpy(buffer, &status, sizeof status);
    return platform::outcome(error);
}

extern "C" BOOL CloseServiceHandle(SC_HANDLE object) {
    const HANDLE handle = platform::asHandle(object);
    // The table also holds other kinds of object, so the type is tested first; other handles are
    // refused and stay open.
    if (!HandleTable::findAs<platform::ManagerHandle>(handle) && !HandleTable::findAs<platform::ServiceHandle>(handle))
        return platform::fail(ERROR_INVALID_HANDLE, FALSE);
    // Another thread may close the handle between the lookup and this call, so the result of close
    // is tested as well.
    return HandleTable::close(handle) ? TRUE : platform::fail(ERROR_INVALID_HANDLE, FALSE);
}
