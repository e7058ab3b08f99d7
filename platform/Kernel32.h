#pragma once

#include "platform/Types.h"

extern "C" {

DWORD GetLastError();
void SetLastError(DWORD error);

}
