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

}  // namespace NetCfgAccess
}  // namespace duzAviv
