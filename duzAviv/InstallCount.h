#pragma once

#include "duzAviv/Win32.h"

namespace duzAviv {

// The number of open NdisDriver objects in the whole system: one value shared by every process that loads the
// library, 0 before the first open. Change it only with the Interlocked operations.
volatile LONG* installCount();

}  // namespace duzAviv
