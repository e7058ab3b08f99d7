/*
 * Builds a routed row of namespaces from two separate veth pairs by moving one end of the second
 * pair into the namespace of the first pair's peer. The constructor does all the work in order,
 * move, address, sysctls, routes, and check() throws at the first command that fails. Carrier is
 * awaited last, so a constructed object is ready for traffic.
 */
#include "RoutedNetns.h"

#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

constexpr std::chrono::milliseconds kCarrierPollStep{20};
// How long the router tries ARP for a far host before it reports it unreachable.
const char kNeighbourRetransmitMs[] = "100";

std::string subnetOf(const std::string& ipv4) { return ipv4.substr(0, ipv4.rfind('.') + 1) + "0/24"; }

}  // namespace

RoutedNetns::RoutedNetns() : near_(new Netns), far_(new Netns) {
    // The far pair's first end becomes the router's second leg: moved into the router's namespace, where it loses
    // its address and comes up anew.
    const Netns::End& leg = far_->local();
    // far_->local() still names the old namespace after the move, so routerFar_ keeps the leg's
    // current place.
    routerFar_ = {routerNear().ns, leg.iface, leg.mac, leg.ipv4};
    check(Process::run({"ip", "-n", leg.ns, "link", "set", leg.iface, "netns", routerFar_.ns}), "moving the leg");
    const std::string ns = routerFar_.ns;
    check(Process::run({"ip", "-n", ns, "address", "add", routerFar_.ipv4 + "/24", "dev", routerFar_.iface}),
          "addressing the leg");
    check(Process::run({"ip", "-n", ns, "link", "set", routerFar_.iface, "up"}), "bringing the leg up");
    // The per-interface keys exist only where the interface lives, so they follow the move. One
    // try of 100 ms gives up a silent neighbour after about 100 ms.
    for (const std::string& key :
         {std::string("net.ipv4.ip_forward=1"), std::string("net.ipv4.icmp_ratelimit=0"),
          "net.ipv4.neigh." + routerFar_.iface + ".mcast_solicit=1",
          "net.ipv4.neigh." + routerFar_.iface + ".retrans_time_ms=" + kNeighbourRetransmitMs,
          "net.ipv6.conf." + routerFar_.iface + ".disable_ipv6=1"}) {
        check(Process::run({"ip", "netns", "exec", ns, "sysctl", "-q", "-w", key}), key);
    }
    check(Process::run({"ip", "-n", local().ns, "route", "add", subnetOf(far().ipv4), "via", routerNear().ipv4}),
          "routing local to far");
    check(Process::run({"ip", "-n", far().ns, "route", "add", subnetOf(local().ipv4), "via", routerFar_.ipv4}),
          "routing far to local");
    // The move took the link down at both ends, so both are awaited.
    awaitCarrier(routerFar_);
    awaitCarrier(far());
}

RoutedNetns::~RoutedNetns() {
    // The moved leg lives in a namespace near_ holds, so far_ goes first.
    far_.reset();
    near_.reset();
}

void RoutedNetns::check(const ProcessResult& result, const std::string& step) const {
    if (!result.ok()) throw std::runtime_error("RoutedNetns: " + step + " failed: " + result.describe());
}

void RoutedNetns::awaitCarrier(const Netns::End& end) const {
    const auto deadline = std::chrono::steady_clock::now() + Netns::kCarrierTimeout;
    for (;;) {
        const ProcessResult link = Process::run({"ip", "-n", end.ns, "-o", "link", "show", "dev", end.iface});
        // This is the operational state: a link set up but without carrier does not show it.
        if (link.ok() && link.out.find("state UP") != std::string::npos) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("RoutedNetns: " + end.iface + " in " + end.ns + " got no carrier");
        }
        std::this_thread::sleep_for(kCarrierPollStep);
    }
}

}  // namespace testing_support
