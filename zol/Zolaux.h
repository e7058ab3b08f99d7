#pragma once

#include "zol/Export.h"

// libZolaux: non-zero when the calling process is a 32-bit process on 64-bit Windows (WOW64).
extern "C" ZOL_API int IsThisWow64Process();
