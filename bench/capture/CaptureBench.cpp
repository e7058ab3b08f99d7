// duzaviv capture -w beside tcpdump -w, in the same run and taking turns: a peer floods one veth end with
// 1,000,000 frames of 60 and of 1514 bytes while one of them writes the frames to a file; each turn reports the
// capturing process's CPU (user and system, from wait4) and the frames its file holds. With --pcapng, duzaviv writes
// pcapng beside dumpcap, which writes it too.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

using bench_support::median;

namespace {

using testing_support::CpuPair;
using testing_support::Netns;
using testing_support::Process;
using testing_support::TempDir;

constexpr std::uint16_t kFloodEtherType = 0x88B5;  // set aside for local experiments: the stack ignores it
constexpr unsigned int kBatch = 64;
constexpr std::chrono::milliseconds kStartTimeout{10000};
// After the flood, time for a capture to take what the kernel still holds and write it.
constexpr std::chrono::milliseconds kSettle{1500};

struct Turn {
    double cpuSeconds = 0;
    unsigned long long written = 0;
    unsigned long long sent = 0;
    unsigned long long kernelDrops = 0;  // as the capture reported them at its end
};

std::vector<unsigned char> macBytes(const std::string& text) {
    std::vector<unsigned char> bytes(6);
    unsigned int b[6];
    std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    for (int i = 0; i < 6; ++i) bytes[i] = static_cast<unsigned char>(b[i]);
    return bytes;
}

// Sends count frames of size bytes from the peer end at full speed; the number the kernel took.
unsigned long long flood(const Netns& pair, std::size_t size, unsigned long long count) {
    const CpuPair::Pin pin(CpuPair::Role::Peer);
    Netns::Enter inside(pair.peer());
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("no packet socket");
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_ifindex = static_cast<int>(if_nametoindex(pair.peer().iface.c_str()));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
    std::vector<unsigned char> frame(size, 0x5A);
    const std::vector<unsigned char> destination = macBytes(pair.local().mac);
    const std::vector<unsigned char> source = macBytes(pair.peer().mac);
    std::copy(destination.begin(), destination.end(), frame.begin());
    std::copy(source.begin(), source.end(), frame.begin() + 6);
    frame[12] = kFloodEtherType >> 8;
    frame[13] = kFloodEtherType & 0xFF;
    std::vector<iovec> pieces(kBatch, iovec{frame.data(), frame.size()});
    std::vector<mmsghdr> messages(kBatch);
    for (unsigned int i = 0; i < kBatch; ++i) {
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    unsigned long long sent = 0;
    while (sent < count) {
        const unsigned int now = static_cast<unsigned int>(std::min<unsigned long long>(kBatch, count - sent));
        const int done = sendmmsg(fd, messages.data(), now, 0);
        if (done > 0) sent += static_cast<unsigned long long>(done);
    }
    close(fd);
    return sent;
}

// dumpcap: "Packets received/dropped on interface 'veth': 1000000/0 (pcap:0/...".
unsigned long long dumpcapDropsIn(const std::string& log) {
    std::ifstream file(log);
    for (std::string line; std::getline(file, line);) {
        const std::size_t counts = line.find("': ");
        if (line.rfind("Packets received/dropped", 0) != 0 || counts == std::string::npos) continue;
        const std::size_t slash = line.find('/', counts);
        if (slash != std::string::npos) return std::stoull(line.substr(slash + 1));
    }
    return 0;
}

// The enhanced packet blocks of a pcapng file written on this machine.
unsigned long long pcapngRecordsIn(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned long long records = 0;
    char head[8];
    while (file.read(head, sizeof head)) {
        std::uint32_t type = 0;
        std::uint32_t length = 0;
        std::memcpy(&type, head, sizeof type);
        std::memcpy(&length, head + 4, sizeof length);
        if (length < sizeof head || !file.seekg(length - sizeof head, std::ios::cur)) break;
        if (type == 6) ++records;
    }
    return records;
}

unsigned long long recordsIn(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char header[24];
    if (!file.read(header, sizeof header)) return 0;
    unsigned long long records = 0;
    char record[16];
    while (file.read(record, sizeof record)) {
        std::uint32_t captured = 0;
        std::memcpy(&captured, record + 8, sizeof captured);
        if (!file.seekg(captured, std::ios::cur)) break;
        ++records;
    }
    return records;
}

// Starts argv in the local end's namespace on the measured CPU, its output in log.
pid_t start(const Netns& pair, const std::vector<std::string>& argv, const std::string& log) {
    return bench_support::startMeasured(pair.local().ns, argv, log);
}

Turn turn(const Netns& pair, const TempDir& directory, bool ours, bool pcapng, std::size_t size,
          unsigned long long frames) {
    const std::string pcap =
        directory.file(std::string(ours ? "duzaviv" : pcapng ? "dumpcap" : "tcpdump") + (pcapng ? ".pcapng" : ".pcap"));
    const std::string log = pcap + ".log";
    std::vector<std::string> argv;
    if (ours) {
        argv = {"env", "DUZAVIV_MACHINE=" + directory.file("machine"), DUZAVIV_TOOL, "capture", "-I",
                pair.local().iface, "-w", pcap};
    } else if (pcapng) {
        argv = {"dumpcap", "-i", pair.local().iface, "-w", pcap};
    } else {
        argv = {"tcpdump", "-i", pair.local().iface, "-n", "-w", pcap};
    }
    const pid_t pid = start(pair, argv, log);
    Turn figures;
    if (pid <= 0 || !Process::waitForText(log, ours || !pcapng ? "listening on" : "Capturing on", kStartTimeout)) {
        if (pid > 0) kill(pid, SIGKILL);
        throw std::runtime_error("the capture did not start: see " + log);
    }
    figures.sent = flood(pair, size, frames);
    std::this_thread::sleep_for(kSettle);
    kill(pid, SIGINT);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    figures.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    figures.written = pcapng ? pcapngRecordsIn(pcap) : recordsIn(pcap);
    figures.kernelDrops = !ours && pcapng ? dumpcapDropsIn(log) : kernelDropsIn(log);
    std::remove(pcap.c_str());
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long frames = 1000000;
    unsigned int rounds = 3;
    bool pcapng = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--pcapng") pcapng = true;
        if (i + 1 >= argc) continue;
        if (option == "--frames") frames = std::stoull(argv[i + 1]);
        if (option == "--rounds") rounds = static_cast<unsigned int>(std::stoul(argv[i + 1]));
    }
    const char* peer = pcapng ? "dumpcap" : "tcpdump";
    std::string reason;
    if (!Netns::available(&reason) || !Process::isInPath(peer)) {
        std::printf("capture_bench: skipped: %s\n", reason.empty() ? (std::string(peer) + " is not installed").c_str()
                                                                   : reason.c_str());
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);
    Netns pair;
    TempDir directory("capture-bench");
    std::printf("%llu frames of a peer's flood written to a %s file, duzaviv capture -w beside %s -w, taking turns\n",
                frames, pcapng ? "pcapng" : "pcap", peer);
    std::printf("%6s %5s %-8s %9s %10s %8s %13s\n", "size", "round", "tool", "cpu s", "written", "of sent",
                "kernel drops");
    for (std::size_t size : {std::size_t{60}, std::size_t{1514}}) {
        std::vector<double> cpuRatios;
        std::vector<double> writtenRatios;
        for (unsigned int round = 0; round < rounds; ++round) {
            Turn results[2];
            // Round by round the other one goes first, so that neither always meets a warm or a cold machine.
            for (int k = 0; k < 2; ++k) {
                const bool ours = (round + k) % 2 == 1;
                results[ours ? 1 : 0] = turn(pair, directory, ours, pcapng, size, frames);
                const Turn& t = results[ours ? 1 : 0];
                std::printf("%6zu %5u %-8s %9.3f %10llu %7.1f%% %13llu\n", size, round + 1,
                            ours ? "duzaviv" : peer, t.cpuSeconds, t.written,
                            t.sent > 0 ? 100.0 * t.written / t.sent : 0.0, t.kernelDrops);
            }
            cpuRatios.push_back(results[0].cpuSeconds > 0 ? results[1].cpuSeconds / results[0].cpuSeconds : 0);
            writtenRatios.push_back(results[0].written > 0 ? double(results[1].written) / results[0].written : 0);
        }
        std::printf("%6zu B: duzaviv's CPU / %s's: %.2f (median of %u rounds; goal at most 1.2), frames written "
                    "duzaviv / %s: %.3f (goal at least 1)\n",
                    size, peer, median(cpuRatios), rounds, peer, median(writtenRatios));
    }
    return 0;
}
