/* Linked by lld-link against duzAviv.lib alone, as MSVC's linker links a caller: no C runtime, only the library and
   kernel32. Its exit code is the size of a packet it made, so a wrong import ends it otherwise. */
#include "duzAviv/CInterface.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

enum { kProbeSize = 42 };

void __stdcall probeEntry(void) {
    duzAvivPacket* packet = duzAvivPacketCreate(kProbeSize);
    unsigned int size = duzAvivPacketGetSize(packet);
    duzAvivPacketDestroy(packet);
    ExitProcess(size);
}
