#pragma once

#include <windows.h>

#include <string>

#include "Checks.h"
#include "zol/String.h"

// What the rows expect of the machine and the helpers they share.
namespace expect {

extern const wchar_t kServiceName[];
extern const wchar_t kComponentId[];
zol::String adapter();

// The driver installed and running, its image the package's, its INF copied, its component registered.
void installed(Checks& checks);
// Nothing left of it: service, image, INF copy and component gone.
void removed(Checks& checks);
// The log holds text (a message of the library's).
void logged(Checks& checks, const std::string& text);
void notLogged(Checks& checks, const std::string& text);

// Milliseconds of a monotonic clock.
unsigned long long nowMs();

// A named event shared with a child process, auto-reset.
HANDLE event(const wchar_t* name);

// This program run again as a child in the given mode, its output appended to this one's; the returned handle is
// the child's process.
HANDLE startChild(const std::wstring& arguments);
// The child's exit code once it ended within timeoutMs, or 0xFFFFFFFF (then it is ended).
DWORD finishChild(HANDLE child, DWORD timeoutMs);

}  // namespace expect
