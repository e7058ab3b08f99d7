/* The C interface's header alone, as a C99 compiler with every warning sees it. */
#include "duzAviv/CInterface.h"

#include <stddef.h>

/* The layouts that callers in other languages declare for themselves. */
typedef char receivedFrameIsSixteenBytes[sizeof(duzAvivReceivedFrame) == 16 ? 1 : -1];
typedef char arrivalTimeAtEight[offsetof(duzAvivReceivedFrame, arrivalTime) == 8 ? 1 : -1];
typedef char receivedFrameExIsTwentyFourBytes[sizeof(duzAvivReceivedFrameEx) == 24 ? 1 : -1];
typedef char directionAtSixteen[offsetof(duzAvivReceivedFrameEx, direction) == 16 ? 1 : -1];
typedef char filterInstructionIsEightBytes[sizeof(duzAvivFilterInstruction) == 8 ? 1 : -1];
typedef char pingErrorSenderAtTwelve[offsetof(duzAvivPingError, sender) == 12 ? 1 : -1];

int main(void) {
    duzAvivPacket* (DUZAVIV_CALL *create)(unsigned int) = duzAvivPacketCreate;
    return create == NULL;
}
