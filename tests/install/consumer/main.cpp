// A user's program against the installed library, with nothing copied beside it. Without arguments it builds a
// frame with each public header at hand and prints what the builder made; with
//   ping ADAPTER SRC_MAC DST_MAC SRC_IP DST_IP
// it opens a connection (installing the driver from wherever the library finds its package), binds it, and exchanges
// one ICMP echo with DST_IP.
#include <cstdio>
#include <cstring>

#include "duzAviv/NdisDriver.h"
#include "duzAviv/NdisPing.h"
#include "duzAviv/Packet.h"

namespace {

constexpr unsigned int kReplyTimeoutMs = 2000;
constexpr unsigned short kIPv4 = 0x0800;

int build() {
    duzAviv::Packet request;
    const bool built = request.CreateICMPEchoRequest("02:00:00:00:00:01", "02:00:00:00:00:02", "198.18.0.1",
                                                     "198.18.0.2", 1, 2, nullptr, 0);
    std::printf("built=%d size=%u checksum=%d\n", built, request.getSize(), request.isIPv4ChecksumValid());
    return built ? 0 : 1;
}

int ping(char** argv) {
    duzAviv::NdisDriver driver(false, false, true);
    const bool opened = driver.IsInstalled();
    // Why the connection did not open, as the library leaves it.
    if (!opened) std::printf("open error=%lu\n", static_cast<unsigned long>(GetLastError()));
    const bool bound = opened && driver.BindToDevice(argv[0]);
    const bool filtered = bound && driver.SetEthType(kIPv4);
    bool replied = false;
    if (filtered) {
        duzAviv::Ping ping{duzAviv::Ping::DriverHandle(&driver)};
        replied = ping.Send(argv[1], argv[2], argv[3], argv[4], kReplyTimeoutMs) && ping.ReceivedResponse();
    }
    std::printf("opened=%d bound=%d replied=%d\n", opened, bound, replied);
    return replied ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "ping") == 0) return ping(argv + 2);
    return build();
}
