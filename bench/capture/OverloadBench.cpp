// duzaviv capture -n beside tcpdump -n, both printing decoded lines to a pipe that a reader drains, in the same run
// and taking turns: a peer floods one veth end with IPv4/UDP frames faster than a printing capture can keep up with.
// Each turn reports the frames sent, the lines printed, the kernel's drops as the capture reported them at its end,
// and per round the ratio of frames kept (duzaviv's lines / tcpdump's). tcpdump runs as users run it, its output
// buffered because it goes to a pipe.
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CaptureLog.h"
#include "CpuPair.h"
#include "MeasuredChild.h"
#include "Median.h"
#include "Netns.h"
#include "Process.h"
#include "TempDir.h"
#include "duzAviv/Packet.h"

using bench_support::median;

namespace {

using testing_support::CpuPair;
using testing_support::Netns;
using testing_support::Process;
using testing_support::TempDir;

constexpr unsigned int kBatch = 64;
constexpr std::size_t kFrameSize = 60;
// Ethernet, IPv4 without options and UDP, in bytes.
constexpr std::size_t kHeaders = 14 + 20 + 8;
constexpr unsigned char kPayloadByte = 0x5A;
constexpr std::uint16_t kSourcePort = 40000;
constexpr std::uint16_t kDestinationPort = 9;  // discard: nobody listens, and the address is no one's anyway
constexpr unsigned int kUnusedHost = 250;      // an address in the pair's /24 that neither end holds
constexpr std::chrono::milliseconds kStartTimeout{10000};
// After the flood, time for a capture to print what the kernel still holds.
constexpr std::chrono::milliseconds kSettle{1500};

struct Turn {
    unsigned long long sent = 0;
    unsigned long long printed = 0;
    unsigned long long kernelDrops = 0;
};

// A minimal Ethernet/IPv4/UDP frame from the peer to an unused address on the local end's link, built by the codec.
std::vector<unsigned char> udpFrame(const Netns& pair) {
    const std::string& peer = pair.peer().ipv4;
    const std::string unused = peer.substr(0, peer.rfind('.') + 1) + std::to_string(kUnusedHost);
    const std::vector<unsigned char> payload(kFrameSize - kHeaders, kPayloadByte);
    duzAviv::Packet frame;
    if (!frame.CreateUDPPacket(pair.peer().mac.c_str(), pair.local().mac.c_str(), peer.c_str(), unused.c_str(),
                               kSourcePort, kDestinationPort, payload.data(), static_cast<unsigned int>(payload.size()))) {
        throw std::runtime_error("the codec built no UDP frame from " + peer + " to " + unused);
    }
    return std::vector<unsigned char>(frame.getData(), frame.getData() + frame.getSize());
}

// Sends count frames from the peer end at full speed; the number the kernel took.
unsigned long long flood(const Netns& pair, const std::vector<unsigned char>& frame, unsigned long long count) {
    const CpuPair::Pin pin(CpuPair::Role::Peer);
    Netns::Enter inside(pair.peer());
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("no packet socket");
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_ifindex = static_cast<int>(if_nametoindex(pair.peer().iface.c_str()));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
    std::vector<iovec> pieces(kBatch, iovec{const_cast<unsigned char*>(frame.data()), frame.size()});
    std::vector<mmsghdr> messages(kBatch);
    for (unsigned int i = 0; i < kBatch; ++i) {
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    unsigned long long sent = 0;
    unsigned long long attempts = 0;
    const unsigned long long attemptLimit = count * 4 / kBatch + 1000;
    while (sent < count && attempts++ < attemptLimit) {
        const unsigned int now = static_cast<unsigned int>(std::min<unsigned long long>(kBatch, count - sent));
        const int done = sendmmsg(fd, messages.data(), now, 0);
        if (done > 0) sent += static_cast<unsigned long long>(done);
    }
    close(fd);
    return sent;
}

// Starts argv in the local end's namespace on the measured CPU, its standard output into the pipe's writing end and
// its messages in log.
pid_t start(const Netns& pair, const std::vector<std::string>& argv, int output, const std::string& log) {
    return bench_support::startMeasured(pair.local().ns, argv, output, log);
}

// Counts the lines that arrive on fd until its writer closes it.
unsigned long long drainLines(int fd) {
    std::vector<char> buffer(1 << 16);
    unsigned long long lines = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        lines += static_cast<unsigned long long>(std::count(buffer.data(), buffer.data() + got, '\n'));
    }
    return lines;
}

Turn turn(const Netns& pair, const TempDir& directory, bool ours, const std::vector<unsigned char>& frame,
          unsigned long long frames) {
    const std::string log = directory.file(ours ? "duzaviv.log" : "tcpdump.log");
    std::vector<std::string> argv;
    if (ours) {
        argv = {"env", "DUZAVIV_MACHINE=" + directory.file("machine"), DUZAVIV_TOOL, "capture", "-I",
                pair.local().iface, "-n"};
    } else {
        argv = {"tcpdump", "-i", pair.local().iface, "-n"};
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    const pid_t pid = start(pair, argv, ends[1], log);
    close(ends[1]);
    unsigned long long printed = 0;
    std::thread reader([&] { printed = drainLines(ends[0]); });
    Turn figures;
    if (pid <= 0 || !Process::waitForText(log, "listening on", kStartTimeout)) {
        if (pid > 0) kill(pid, SIGKILL);
        if (pid > 0) waitpid(pid, nullptr, 0);
        reader.join();
        close(ends[0]);
        throw std::runtime_error("the capture did not start: see " + log);
    }
    figures.sent = flood(pair, frame, frames);
    std::this_thread::sleep_for(kSettle);
    kill(pid, SIGINT);
    waitpid(pid, nullptr, 0);
    reader.join();
    close(ends[0]);
    figures.printed = printed;
    figures.kernelDrops = kernelDropsIn(log);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long frames = 1000000;
    unsigned int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--frames") frames = std::stoull(argv[i + 1]);
        if (option == "--rounds") rounds = static_cast<unsigned int>(std::stoul(argv[i + 1]));
    }
    if (rounds == 0) rounds = 1;
    std::string reason;
    if (!Netns::available(&reason) || !Process::isInPath("tcpdump")) {
        std::printf("overload_bench: skipped: %s\n", reason.empty() ? "tcpdump is not installed" : reason.c_str());
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);
    Netns pair;
    TempDir directory("overload-bench");
    const std::vector<unsigned char> frame = udpFrame(pair);
    std::printf("%llu IPv4/UDP frames of %zu bytes flooded by a peer, duzaviv capture -n beside tcpdump -n printing "
                "to a drained pipe, taking turns\n",
                frames, kFrameSize);
    std::printf("%5s %-8s %10s %10s %8s %13s\n", "round", "tool", "sent", "printed", "of sent", "kernel drops");
    std::vector<double> keptRatios;
    for (unsigned int round = 0; round < rounds; ++round) {
        Turn results[2];
        // Round by round the other one goes first, so that neither always meets a warm or a cold machine.
        for (int k = 0; k < 2; ++k) {
            const bool ours = (round + k) % 2 == 1;
            results[ours ? 1 : 0] = turn(pair, directory, ours, frame, frames);
            const Turn& t = results[ours ? 1 : 0];
            std::printf("%5u %-8s %10llu %10llu %7.1f%% %13llu\n", round + 1, ours ? "duzaviv" : "tcpdump", t.sent,
                        t.printed, t.sent > 0 ? 100.0 * t.printed / t.sent : 0.0, t.kernelDrops);
            std::fflush(stdout);
        }
        const double kept = results[0].printed > 0 ? double(results[1].printed) / results[0].printed : 0;
        keptRatios.push_back(kept);
        std::printf("%5u frames kept duzaviv / tcpdump: %.3f\n", round + 1, kept);
    }
    const auto [low, high] = std::minmax_element(keptRatios.begin(), keptRatios.end());
    std::printf("frames kept duzaviv / tcpdump: %.3f (median of %u rounds, %.3f-%.3f; goal at least 1)\n",
                median(keptRatios), rounds, *low, *high);
    return 0;
}
