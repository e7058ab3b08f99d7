#include "Netns.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace testing_support {
namespace {

const char kNamePrefix[] = "dzv-";
const char kNetnsFolder[] = "/run/netns";
const char kLocalIface[] = "veth-local";
const char kPeerIface[] = "veth-peer";
constexpr unsigned kSubnets = 256;  // 198.18.0.0/24 to 198.18.255.0/24
constexpr std::chrono::milliseconds kCarrierPollStep{20};

std::atomic<unsigned> nextInstance{0};

std::string namespaceName(unsigned instance, const char* side) {
    return kNamePrefix + std::to_string(getpid()) + "-" + std::to_string(instance) + "-" + side;
}

std::string hostAddress(unsigned subnet, unsigned host) {
    return "198.18." + std::to_string(subnet) + "." + std::to_string(host);
}

std::string macAddress(unsigned subnet, unsigned host) {
    char text[sizeof "02:00:C6:12:00:00"];
    std::snprintf(text, sizeof text, "02:00:C6:12:%02X:%02X", subnet, host);
    return text;
}

bool deleteNamespace(const std::string& name) { return Process::run({"ip", "netns", "delete", name}).ok(); }

// Namespaces of test processes that died before their destructors ran (the PID in the name is gone).
void removeStaleNamespaces() {
    DIR* folder = opendir(kNetnsFolder);
    if (folder == nullptr) return;
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.rfind(kNamePrefix, 0) != 0) continue;
        const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + sizeof kNamePrefix - 1));
        if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    closedir(folder);
    for (const std::string& name : stale) deleteNamespace(name);
}

std::string probeNamespaces() {
    if (geteuid() != 0) return "needs root to create network namespaces";
    if (!Process::isInPath("ip")) return "the ip command (iproute2) is not installed";
    const std::string probe = kNamePrefix + std::to_string(getpid()) + "-probe";
    const ProcessResult added = Process::run({"ip", "netns", "add", probe});
    if (!added.ok()) return "cannot create a network namespace: " + added.describe();
    deleteNamespace(probe);
    return "";
}

}  // namespace

bool Netns::available(std::string* reason) {
    static const std::string failure = probeNamespaces();
    if (reason != nullptr) *reason = failure;
    return failure.empty();
}

Netns::Netns() : Netns(Options()) {}

Netns::Netns(const Options& options) {
    try {
        create(options);
    } catch (...) {
        destroy();
        throw;
    }
}

Netns::~Netns() { destroy(); }

void Netns::create(const Options& options) {
    removeStaleNamespaces();
    const unsigned instance = nextInstance++;
    const unsigned subnet = (static_cast<unsigned>(getpid()) + instance) % kSubnets;
    local_ = {namespaceName(instance, "local"), kLocalIface, macAddress(subnet, 1), hostAddress(subnet, 1)};
    peer_ = {namespaceName(instance, "peer"), kPeerIface, macAddress(subnet, 2), hostAddress(subnet, 2)};

    for (const End* end : {&local_, &peer_}) {
        check(Process::run({"ip", "netns", "add", end->ns}), "ip netns add " + end->ns);
        created_.push_back(end->ns);
    }
    // Both ends are born inside their namespaces, so the root namespace never sees them.
    check(Process::run({"ip", "-n", local_.ns, "link", "add", local_.iface, "type", "veth", "peer", "name",
                        peer_.iface, "netns", peer_.ns}),
          "creating the veth pair");
    configure(local_, options);
    configure(peer_, options);
    awaitCarrier(local_);
    awaitCarrier(peer_);
}

// The kernel reports a veth's carrier asynchronously, at most once a second per burst of link changes; until
// then the link is down and frames sent on it are dropped.
void Netns::awaitCarrier(const End& end) const {
    const auto deadline = std::chrono::steady_clock::now() + kCarrierTimeout;
    for (;;) {
        const ProcessResult link = Process::run({"ip", "-n", end.ns, "-o", "link", "show", "dev", end.iface});
        if (link.ok() && link.out.find("state UP") != std::string::npos) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("Netns: " + end.iface + " in " + end.ns + " got no carrier: " + link.out);
        }
        std::this_thread::sleep_for(kCarrierPollStep);
    }
}

void Netns::configure(const End& end, const Options& options) {
    const std::vector<std::string> ip = {"ip", "-n", end.ns};
    auto ipCommand = [&ip](std::vector<std::string> rest) {
        std::vector<std::string> argv = ip;
        argv.insert(argv.end(), rest.begin(), rest.end());
        return argv;
    };
    if (!options.ipv6) {
        const std::string key = "net.ipv6.conf." + end.iface + ".disable_ipv6=1";
        check(run(end, {"sysctl", "-q", "-w", key}), "disabling IPv6 on " + end.iface);
    }
    check(Process::run(ipCommand({"link", "set", "dev", end.iface, "address", end.mac})), "setting the MAC");
    check(Process::run(ipCommand({"address", "add", end.ipv4 + "/" + std::to_string(kPrefixLength), "dev",
                                  end.iface})),
          "adding " + end.ipv4);
    if (!options.txChecksumOffload) {
        check(run(end, {"ethtool", "-K", end.iface, "tx", "off"}), "turning tx checksum offload off");
    }
    check(Process::run(ipCommand({"link", "set", "dev", "lo", "up"})), "bringing lo up");
    check(Process::run(ipCommand({"link", "set", "dev", end.iface, "up"})), "bringing " + end.iface + " up");
}

void Netns::check(const ProcessResult& result, const std::string& step) const {
    if (!result.ok()) throw std::runtime_error("Netns: " + step + " failed: " + result.describe());
}

void Netns::destroy() {
    for (pid_t child : children_) Process::stop(child);
    children_.clear();
    for (const std::string& name : created_) deleteNamespace(name);
    created_.clear();
}

ProcessResult Netns::run(const End& end, const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout) const {
    std::vector<std::string> full = {"ip", "netns", "exec", end.ns};
    full.insert(full.end(), argv.begin(), argv.end());
    return Process::run(full, timeout);
}

pid_t Netns::spawn(const End& end, const std::vector<std::string>& argv, const std::string& outputPath, int input) {
    // `ip netns exec` replaces itself with the command, so the PID is the command's own.
    std::vector<std::string> full = {"ip", "netns", "exec", end.ns};
    full.insert(full.end(), argv.begin(), argv.end());
    const pid_t pid = Process::spawn(full, outputPath, input);
    if (pid > 0) children_.push_back(pid);
    return pid;
}

int Netns::stop(pid_t pid) {
    const auto found = std::find(children_.begin(), children_.end(), pid);
    if (found == children_.end()) return -1;
    children_.erase(found);
    return Process::stop(pid);
}

pid_t Netns::startCapture(const End& end, const std::string& pcap, const std::string& filter,
                          const std::vector<std::string>& options) {
    // Immediate mode: without it frames still in the kernel's buffer block are lost when tcpdump is stopped.
    std::vector<std::string> argv = {"tcpdump", "-i", end.iface, "-n", "-U", "--immediate-mode"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("-w");
    argv.push_back(pcap);
    if (!filter.empty()) argv.push_back(filter);
    const std::string log = pcap + ".log";
    const pid_t pid = spawn(end, argv, log);
    if (pid <= 0) return -1;
    if (!Process::waitForText(log, "listening on", kCaptureStartTimeout)) {
        stop(pid);
        return -1;
    }
    return pid;
}

std::uint64_t Netns::droppedFrames() const {
    std::uint64_t dropped = 0;
    for (const End* end : {&local_, &peer_}) {
        for (const char* counter : {"rx_dropped", "tx_dropped"}) {
            const std::string path = "/sys/class/net/" + end->iface + "/statistics/" + counter;
            const ProcessResult read = run(*end, {"cat", path});
            check(read, "reading " + path);
            dropped += std::strtoull(read.out.c_str(), nullptr, 10);
        }
    }
    return dropped;
}

Netns::Enter::Enter(const End& end) {
    original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open((std::string(kNetnsFolder) + "/" + end.ns).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = original_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) close(target);
    if (!entered) {
        if (original_ >= 0) close(original_);
        original_ = -1;
        throw std::runtime_error("Netns: cannot enter " + end.ns);
    }
}

Netns::Enter::~Enter() {
    // Failing to return would leave the rest of the test in the wrong namespace: better to stop here.
    if (setns(original_, CLONE_NEWNET) != 0) std::abort();
    close(original_);
}

}  // namespace testing_support
