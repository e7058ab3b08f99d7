#pragma once

#include "platform/Types.h"

namespace platform {

// The one 32-bit value of the library's shared data section: the same storage in every process of the machine that
// calls this (the file "shared/section" under the machine root, mapped by each), 0 for a process that maps it while
// no other process has it mapped. Change it only with the Interlocked functions. Never null: without a usable machine
// root (the reason is told on stderr) the value is private to this process.
volatile LONG* SharedSectionValue();

}  // namespace platform
