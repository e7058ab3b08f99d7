#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Process.h"

namespace testing_support {

// Two fresh network namespaces joined by a veth pair, removed with everything in them on destruction.
// "local" is the side a test drives; "peer" holds the Linux stack that answers it.
// Nothing is created in or sent through the root namespace. Construction returns once both ends have carrier.
class Netns {
public:
    struct Options {
        bool txChecksumOffload = false;  // off: frames captured from the stack carry their real checksums
        bool ipv6 = false;               // off: no router solicitations or MLD reports in the captures
    };

    struct End {
        std::string ns;     // namespace name, as `ip netns` knows it
        std::string iface;  // the veth end inside it
        std::string mac;    // upper-case colon text
        std::string ipv4;   // dotted text, in a /24 from 198.18.0.0/15
    };

    static constexpr int kPrefixLength = 24;
    static constexpr std::chrono::milliseconds kCaptureStartTimeout{10000};
    static constexpr std::chrono::milliseconds kCarrierTimeout{10000};

    // True when this process can create namespaces; otherwise the reason, for GTEST_SKIP.
    static bool available(std::string* reason);

    Netns();
    explicit Netns(const Options& options);
    ~Netns();
    Netns(const Netns&) = delete;
    Netns& operator=(const Netns&) = delete;

    const End& local() const { return local_; }
    const End& peer() const { return peer_; }

    ProcessResult run(const End& end, const std::vector<std::string>& argv,
                      std::chrono::milliseconds timeout = Process::kDefaultTimeout) const;
    // Starts argv inside the namespace with its output appended to outputPath; -1 when it cannot start.
    pid_t spawn(const End& end, const std::vector<std::string>& argv, const std::string& outputPath,
                int input = Process::kNoInput);
    // Stops a process that spawn started (SIGTERM, then SIGKILL); its exit code, or -1.
    int stop(pid_t pid);

    // Starts tcpdump on the end's interface writing every frame (or those the filter selects) to pcap at once,
    // and returns when it listens; -1 when it did not. Stop it with stop() to flush the file.
    pid_t startCapture(const End& end, const std::string& pcap, const std::string& filter = "",
                       const std::vector<std::string>& options = {});

    // The frames the kernel dropped on the pair so far (the sender's transmit drops and the receiver's, its
    // per-CPU backlog's among them), which no capture on either end can see.
    std::uint64_t droppedFrames() const;

    // Moves the calling thread into a namespace for its lifetime, so that sockets it opens live there.
    class Enter {
    public:
        explicit Enter(const End& end);
        ~Enter();
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;

    private:
        int original_ = -1;
    };

private:
    void create(const Options& options);
    void configure(const End& end, const Options& options);
    void check(const ProcessResult& result, const std::string& step) const;
    void awaitCarrier(const End& end) const;
    void destroy();

    End local_;
    End peer_;
    std::vector<std::string> created_;
    std::vector<pid_t> children_;
};

}  // namespace testing_support
