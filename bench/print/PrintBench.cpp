// duzaviv capture -r beside tcpdump -n -r, in the same run and taking turns: each prints the same file of frames into a
// pipe, once per style (decoded UDP and TCP lines, -x and -X hex lines of an EtherType neither decodes). Each turn
// reports the process's CPU (user and system, from wait4), start-up included; a row prints the median of each tool's
// CPU per frame and their ratio.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr unsigned int kDefaultFrames = 300000;
constexpr unsigned int kDefaultTurns = 5;

using Frame = std::vector<std::uint8_t>;

void put16(Frame& frame, unsigned int value) {
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value));
}

void put32(Frame& frame, std::uint32_t value) {
    put16(frame, value >> 16);
    put16(frame, value & 0xFFFF);
}

// 198.18.0.1 to 198.18.0.2 from 02:00:c6:12:00:01 to :02, with the transport header and payload given.
Frame ipv4Frame(std::uint8_t protocol, const Frame& transport) {
    Frame frame = {0x02, 0, 0xc6, 0x12, 0, 2, 0x02, 0, 0xc6, 0x12, 0, 1, 0x08, 0x00, 0x45, 0};
    put16(frame, static_cast<unsigned int>(20 + transport.size()));
    put16(frame, 0x1234);
    put16(frame, 0x4000);
    frame.insert(frame.end(), {64, protocol, 0, 0, 198, 18, 0, 1, 198, 18, 0, 2});
    frame.insert(frame.end(), transport.begin(), transport.end());
    return frame;
}

Frame udpFrame(unsigned int i) {
    Frame udp;
    put16(udp, 40000 + i % 1000);
    put16(udp, 7777);
    put16(udp, 8 + 18);
    put16(udp, 0);
    udp.resize(udp.size() + 18, 'u');
    return ipv4Frame(17, udp);
}

Frame tcpFrame(unsigned int i) {
    Frame tcp;
    put16(tcp, 40000);
    put16(tcp, 8080);
    put32(tcp, 1000000 + i * 100);
    put32(tcp, 5000 + i);
    tcp.insert(tcp.end(), {0x80, 0x18});  // 32 bytes of header; PSH and ACK
    put16(tcp, 502);
    put32(tcp, 0);
    tcp.insert(tcp.end(), {1, 1, 8, 10});
    put32(tcp, 123456 + i);
    put32(tcp, 654321);
    tcp.resize(tcp.size() + 100, 't');
    return ipv4Frame(6, tcp);
}

Frame hexFrame(unsigned int i) {
    Frame frame = {0x02, 0, 0xc6, 0x12, 0, 2, 0x02, 0, 0xc6, 0x12, 0, 1, 0x88, 0xB5};
    for (unsigned int b = 0; b < 100; ++b) frame.push_back(static_cast<std::uint8_t>(i + b * 7));
    return frame;
}

void writePcap(const std::string& path, unsigned int count, Frame (*make)(unsigned int)) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const std::uint32_t header[] = {0xA1B2C3D4, 0x00040002, 0, 0, 262144, 1};
    file.write(reinterpret_cast<const char*>(header), sizeof header);
    for (unsigned int i = 0; i < count; ++i) {
        const Frame frame = make(i);
        const std::uint32_t record[] = {1700000000 + i / 1000, (i % 1000) * 1000, static_cast<std::uint32_t>(frame.size()),
                                        static_cast<std::uint32_t>(frame.size())};
        file.write(reinterpret_cast<const char*>(record), sizeof record);
        file.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
    if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

// Runs the command with its output into a pipe that this process drains, as a terminal or a pager would take it;
// the CPU seconds the command used.
double cpuSeconds(const std::vector<std::string>& argv) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(pipeEnds[1], STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(pipeEnds[0]);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    static char sink[1 << 16];
    while (read(pipeEnds[0], sink, sizeof sink) > 0) {
    }
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + std::string(" failed"));
    }
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Row {
    const char* name;
    Frame (*make)(unsigned int);
    std::vector<std::string> options;
};

}  // namespace

int main(int argc, char** argv) {
    const unsigned int frames = argc > 1 ? static_cast<unsigned int>(std::strtoul(argv[1], nullptr, 10)) : kDefaultFrames;
    const unsigned int turns = argc > 2 ? static_cast<unsigned int>(std::strtoul(argv[2], nullptr, 10)) : kDefaultTurns;
    if (frames == 0 || turns == 0) {
        std::fprintf(stderr, "usage: print_bench [FRAMES [TURNS]]\n");
        return 2;
    }
    char folder[] = "/tmp/print_bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const Row rows[] = {
        {"udp lines", udpFrame, {}},
        {"tcp lines", tcpFrame, {}},
        {"-x hex lines", hexFrame, {"-x"}},
        {"-X hex lines", hexFrame, {"-X"}},
    };
    int result = 0;
    std::printf("%-14s %14s %14s %8s   (%u frames, median of %u turns each, taking turns)\n", "style",
                "duzaviv ns/fr", "tcpdump ns/fr", "ratio", frames, turns);
    for (const Row& row : rows) {
        const std::string path = std::string(folder) + "/frames.pcap";
        try {
            writePcap(path, frames, row.make);
            std::vector<std::string> ours = {DUZAVIV_TOOL, "capture", "-r", path};
            std::vector<std::string> theirs = {"tcpdump", "-n", "-r", path};
            ours.insert(ours.end(), row.options.begin(), row.options.end());
            theirs.insert(theirs.end(), row.options.begin(), row.options.end());
            std::vector<double> ourTimes, theirTimes;
            for (unsigned int turn = 0; turn < turns; ++turn) {
                // Alternating which goes first keeps a warming cache or a busy neighbour from favouring one.
                if (turn % 2 == 0) {
                    ourTimes.push_back(cpuSeconds(ours));
                    theirTimes.push_back(cpuSeconds(theirs));
                } else {
                    theirTimes.push_back(cpuSeconds(theirs));
                    ourTimes.push_back(cpuSeconds(ours));
                }
            }
            const double our = median(ourTimes) / frames * 1e9;
            const double their = median(theirTimes) / frames * 1e9;
            std::printf("%-14s %14.1f %14.1f %8.2f\n", row.name, our, their, our / their);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "print_bench: %s: %s\n", row.name, error.what());
            result = 1;
        }
        std::remove(path.c_str());
    }
    rmdir(folder);
    return result;
}
