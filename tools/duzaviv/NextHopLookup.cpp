#include "NextHopLookup.h"

#include <atomic>
#include <thread>

#include "SignalFlag.h"

namespace duzaviv {

namespace {

// Bounds the waiting beside the library's own time-out.
constexpr unsigned int kMostWaitMs = NextHopLookup::kArpWaitMs + 5000;

std::string narrow(const zol::String& text) { return text.getUTF8String().c_str(); }

}  // namespace

std::string NextHopLookup::Result::describedHop(const std::string& destination) const {
    return (nextHop.empty() || nextHop == destination ? "" : "the gateway ") +
           (nextHop.empty() ? destination : nextHop);
}

std::string NextHopLookup::Result::failure(const std::string& destination, const std::string& adapter) const {
    const std::string asking = "cannot ask for the MAC of " + describedHop(destination) + " on '" + adapter + "'";
    if (error == ERROR_TOO_MANY_OPEN_FILES) return asking + ": too many open files; raise the limit with 'ulimit -n'";
    return asking + " (Win32 error " + std::to_string(error) + "); give it with --dst-mac";
}

NextHopLookup::Result NextHopLookup::ask(duzAviv::NdisDriver& driver, const std::string& destination,
                                         const std::string& sourceIPv4) {
    Result result;
    unsigned char mac[duzAviv::MacAddressBytes] = {};
    zol::String nextHop;
    std::atomic<bool> done{false};
    std::thread question([&] {
        result.found = driver.ResolveNextHop(destination.c_str(), sourceIPv4.c_str(), kArpWaitMs, mac, &nextHop);
        result.error = GetLastError();
        done = true;
        SignalFlag::wake();
    });
    if (!SignalFlag::waitUntil(done, kMostWaitMs) && SignalFlag::raised()) {
        result.stopped = true;
        driver.Close();
    }
    question.join();
    result.nextHop = narrow(nextHop);
    if (result.found) result.mac = narrow(duzAviv::Packet::ArrayToMAC(mac));
    return result;
}

}  // namespace duzaviv
