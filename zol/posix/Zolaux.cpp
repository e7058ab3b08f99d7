#include "zol/Zolaux.h"

#include "platform/internal/MachineIdentity.h"

extern "C" int IsThisWow64Process() { return platform::MachineIdentity::current().wow64 ? 1 : 0; }
