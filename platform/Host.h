#pragma once

#include <string>
#include <vector>

#include "platform/Types.h"

// What a caller on the host's side of the Win32 layer (the foundation library's POSIX parts, the tool) asks of it
// beyond the Windows API, which has no call for these. libduzAviv.so exports each of them by name: a call added here
// goes into duzAviv/Exports.map too.
namespace platform {

// The host path of a Windows path to a file that exists; false with *error set to a Win32 error otherwise.
bool hostPathOfFile(const char16_t* windowsPath, std::string* host, DWORD* error);
// The machine root's absolute path, or "" when it is refused or cannot be made; machineRootProblem() tells why.
std::string machineRootPath();
std::string machineRootProblem();
// The host path of a service's record when it is there but cannot be read as one, else "".
std::string corruptServiceRecord(const char16_t* serviceName);
// Removes such a record, so that the service can be created afresh; false when there was none to remove.
bool discardCorruptServiceRecord(const char16_t* serviceName);
// The host path of a network component's record when it is there but cannot be read as one, else "".
std::string corruptComponentRecord(const char16_t* componentId);
// Removes such a record; false when there was none to remove.
bool discardCorruptComponentRecord(const char16_t* componentId);
// An entry under the machine root that no state file may be (a FIFO, a device, a link, a hard-linked file, a
// directory where a file belongs...), which the library refuses to open.
struct DamagedStateEntry {
    std::string path;
    std::string problem;  // "is a FIFO, not a regular file", ...
};
std::vector<DamagedStateEntry> damagedStateEntries();
// Removes one (a directory with what it holds), never following a link; false with errno set.
bool clearDamagedStateEntry(const std::string& path);

// Where the layer's reports about the machine's state go (a refused machine root, a corrupt record, one line each
// without a prefix): standard error until a receiver is set. The library sets one that logs them, so that they are
// shown as its other messages are, only when asked for.
typedef void (*ReportReceiver)(const char* line);
void setReportReceiver(ReportReceiver receiver);

}  // namespace platform
