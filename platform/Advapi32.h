#pragma once

#include <cstddef>

#include "platform/Types.h"

// The service control manager: one machine-wide service database under the machine root, with kernel driver
// services whose state the protocol driver follows.

typedef struct SC_HANDLE__* SC_HANDLE;
typedef BYTE* LPBYTE;

typedef struct _SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

// Begins with the seven fields of SERVICE_STATUS, so either can be filled into the same storage.
typedef struct _SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;
    DWORD dwServiceFlags;
} SERVICE_STATUS_PROCESS, *LPSERVICE_STATUS_PROCESS;

static_assert(offsetof(SERVICE_STATUS, dwServiceType) == 0, "SERVICE_STATUS layout");
static_assert(offsetof(SERVICE_STATUS, dwCurrentState) == 4, "SERVICE_STATUS layout");
static_assert(offsetof(SERVICE_STATUS, dwControlsAccepted) == 8, "SERVICE_STATUS layout");
static_assert(offsetof(SERVICE_STATUS, dwWin32ExitCode) == 12, "SERVICE_STATUS layout");
static_assert(offsetof(SERVICE_STATUS, dwServiceSpecificExitCode) == 16, "SERVICE_STATUS layout");
static_assert(offsetof(SERVICE_STATUS, dwCheckPoint) == 20, "SERVICE_STATUS layout");
static_assert(offsetof(SERVICE_STATUS, dwWaitHint) == 24, "SERVICE_STATUS layout");
static_assert(sizeof(SERVICE_STATUS) == 28, "SERVICE_STATUS layout");
static_assert(offsetof(SERVICE_STATUS_PROCESS, dwServiceType) == 0, "SERVICE_STATUS_PROCESS layout");
static_assert(offsetof(SERVICE_STATUS_PROCESS, dwCurrentState) == 4, "SERVICE_STATUS_PROCESS layout");
static_assert(offsetof(SERVICE_STATUS_PROCESS, dwControlsAccepted) == 8, "SERVICE_STATUS_PROCESS layout");
static_assert(offsetof(SERVICE_STATUS_PROCESS, dwWin32ExitCode) == 12, "SERVICE_STATUS_PROCESS layout");
static_assert(offsetof(SERVICE_STATUS_PROCESS, dwServiceSpecificExitCode) == 16, "SERVICE_STATUS_PROCESS layout");
static_assert(offsetof(SERVICE_STATUS_PROCESS, dwCheckPoint) == 20, "SERVICE_STATUS_PROCESS layout");
static_assert(offsetof(SERVICE_STATUS_PROCESS, dwWaitHint) == 24, "SERVICE_STATUS_PROCESS layout");
static_assert(offsetof(SERVICE_STATUS_PROCESS, dwProcessId) == 28, "SERVICE_STATUS_PROCESS layout");
static_assert(offsetof(SERVICE_STATUS_PROCESS, dwServiceFlags) == 32, "SERVICE_STATUS_PROCESS layout");
static_assert(sizeof(SERVICE_STATUS_PROCESS) == 36, "SERVICE_STATUS_PROCESS layout");

typedef enum _SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 } SC_STATUS_TYPE;

#define SERVICES_ACTIVE_DATABASEW u"ServicesActive"

// Access rights.
#define DELETE 0x00010000u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define STANDARD_RIGHTS_READ 0x00020000u
#define STANDARD_RIGHTS_WRITE 0x00020000u
#define STANDARD_RIGHTS_EXECUTE 0x00020000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_CREATE_SERVICE 0x0002u
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004u
#define SC_MANAGER_LOCK 0x0008u
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010u
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020u
#define SC_MANAGER_ALL_ACCESS 0x000F003Fu
#define SERVICE_QUERY_CONFIG 0x0001u
#define SERVICE_CHANGE_CONFIG 0x0002u
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008u
#define SERVICE_START 0x0010u
#define SERVICE_STOP 0x0020u
#define SERVICE_PAUSE_CONTINUE 0x0040u
#define SERVICE_INTERROGATE 0x0080u
#define SERVICE_USER_DEFINED_CONTROL 0x0100u
#define SERVICE_ALL_ACCESS 0x000F01FFu

// Service types, start types and error control.
#define SERVICE_KERNEL_DRIVER 0x00000001u
#define SERVICE_FILE_SYSTEM_DRIVER 0x00000002u
#define SERVICE_WIN32_OWN_PROCESS 0x00000010u
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020u
#define SERVICE_BOOT_START 0x00000000u
#define SERVICE_SYSTEM_START 0x00000001u
#define SERVICE_AUTO_START 0x00000002u
#define SERVICE_DEMAND_START 0x00000003u
#define SERVICE_DISABLED 0x00000004u
#define SERVICE_ERROR_IGNORE 0x00000000u
#define SERVICE_ERROR_NORMAL 0x00000001u
#define SERVICE_ERROR_SEVERE 0x00000002u
#define SERVICE_ERROR_CRITICAL 0x00000003u

// States, controls and the controls a service accepts.
#define SERVICE_STOPPED 0x00000001u
#define SERVICE_START_PENDING 0x00000002u
#define SERVICE_STOP_PENDING 0x00000003u
#define SERVICE_RUNNING 0x00000004u
#define SERVICE_CONTINUE_PENDING 0x00000005u
#define SERVICE_PAUSE_PENDING 0x00000006u
#define SERVICE_PAUSED 0x00000007u
#define SERVICE_CONTROL_STOP 0x00000001u
#define SERVICE_CONTROL_PAUSE 0x00000002u
#define SERVICE_CONTROL_CONTINUE 0x00000003u
#define SERVICE_CONTROL_INTERROGATE 0x00000004u
#define SERVICE_ACCEPT_STOP 0x00000001u

// Errors of the service control manager.
#define ERROR_INVALID_DATA 13L
#define ERROR_INVALID_LEVEL 124L
#define ERROR_INVALID_SERVICE_CONTROL 1052L
#define ERROR_SERVICE_REQUEST_TIMEOUT 1053L
#define ERROR_SERVICE_ALREADY_RUNNING 1056L
#define ERROR_SERVICE_DISABLED 1058L
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#define ERROR_SERVICE_CANNOT_ACCEPT_CTRL 1061L
#define ERROR_SERVICE_NOT_ACTIVE 1062L
#define ERROR_DATABASE_DOES_NOT_EXIST 1065L
#define ERROR_SERVICE_MARKED_FOR_DELETE 1072L
#define ERROR_SERVICE_EXISTS 1073L
#define ERROR_SERVICE_NEVER_STARTED 1077L

extern "C" {

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess);
SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess);
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess);
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR password);
BOOL DeleteService(SC_HANDLE service);
BOOL StartServiceW(SC_HANDLE service, DWORD argumentCount, LPCWSTR* arguments);
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, LPBYTE buffer, DWORD bufferSize,
                          LPDWORD bytesNeeded);
BOOL CloseServiceHandle(SC_HANDLE object);

}
