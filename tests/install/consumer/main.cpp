// Uses each public header as an installed program would; prints what the builder made.
#include <cstdio>

#include "duzAviv/NdisDriver.h"
#include "duzAviv/NdisPing.h"
#include "duzAviv/Packet.h"

int main() {
    duzAviv::Packet request;
    const bool built = request.CreateICMPEchoRequest("02:00:00:00:00:01", "02:00:00:00:00:02", "198.18.0.1",
                                                     "198.18.0.2", 1, 2, nullptr, 0);
    std::printf("built=%d size=%u checksum=%d\n", built, request.getSize(), request.isIPv4ChecksumValid());
    return built ? 0 : 1;
}
