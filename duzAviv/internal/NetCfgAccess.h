#pragma once

#include "duzAviv/Win32.h"
#include "duzAviv/Zolbase.h"

namespace duzAviv {

// The installer's one logger, shared by its two source units.
extern zol::LogCategory installerLog;

// What the network configuration is told about the protocol.
namespace NetCfgAccess {

extern const zol::String kComponentId;
extern const zol::String kAnswerSections;
extern const zol::String kClientDescription;
// How long to wait for the write lock, in milliseconds.
constexpr DWORD kWriteLockWait = 5000;
// installDriver's result when it stopped before touching the component.
constexpr HRESULT kStoppedBeforeComponent = -1;

// " HRESULT: 0x8004A024": what a failed COM call answered, for the message that reports it; the last error that the
// message carries before it is seldom that call's.
zol::String hresultText(HRESULT result);
// The reason that a failed COM call leaves its caller in GetLastError(): the Win32 error inside a failure of the
// Win32 facility, otherwise the failure itself.
DWORD lastErrorOf(HRESULT result);

}  // namespace NetCfgAccess
}  // namespace duzAviv
