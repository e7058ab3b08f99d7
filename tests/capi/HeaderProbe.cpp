// The C interface's header alone, as a C++ compiler with every warning sees it.
#include "duzAviv/CInterface.h"

#include <cstddef>

static_assert(sizeof(duzAvivReceivedFrame) == 16, "callers in other languages declare this layout");
static_assert(offsetof(duzAvivReceivedFrame, arrivalTime) == 8, "");
static_assert(sizeof(duzAvivReceivedFrameEx) == 24, "");
static_assert(offsetof(duzAvivReceivedFrameEx, arrivalTime) == 8, "");
static_assert(offsetof(duzAvivReceivedFrameEx, direction) == 16, "");
static_assert(sizeof(duzAvivFilterInstruction) == 8, "");
static_assert(offsetof(duzAvivPingError, sender) == 12, "");

int main() {
    duzAvivPacket* (DUZAVIV_CALL *create)(unsigned int) = duzAvivPacketCreate;
    return create == nullptr;
}
