#pragma once

#include <windows.h>

#include <string>

// What the library's install and removal leave on the Wine machine, read the way a Windows administrator would:
// the service manager, the drivers and INF folders, the network configuration's records in the registry.
namespace machine {

struct Service {
    bool exists = false;
    DWORD state = 0;  // SERVICE_RUNNING, SERVICE_STOPPED...
    DWORD type = 0;
    std::wstring imagePath;
};

Service service(const wchar_t* name);
bool fileExists(const std::wstring& path);
bool sameContents(const std::wstring& first, const std::wstring& second);
// C:\windows + tail, C:\windows\system32 + tail.
std::wstring windowsPath(const wchar_t* tail);
std::wstring systemPath(const wchar_t* tail);
// The folder of this program, with its trailing backslash.
std::wstring programFolder();
// The network component with this id in the network configuration's records.
bool componentRegistered(const wchar_t* id);
// Takes the driver off the machine by hand, as an administrator would after a run that broke off: the service
// stopped and deleted, the image and the INF's copies deleted, the component's records gone. Returns what it found.
std::string cleanUp(const wchar_t* service, const wchar_t* componentId);
// The library's log so far, from the file DUZAVIV_LOG_FILE names.
std::string logText();
// The install count in the loaded duzAviv.dll's shared section; -1 when it cannot be found.
long installCount();
// Narrow text of a wide one, for messages.
std::string narrow(const std::wstring& text);

}  // namespace machine
