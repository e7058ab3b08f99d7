#include "ArpService.h"

#include <algorithm>
#include <chrono>

#include "ArpFrame.h"
#include "SignalFlag.h"
#include "ToolError.h"

namespace duzaviv {

namespace {

// How long one read or wait may block, so that the thread notices it is to stop and a stop signal ends a resolve.
constexpr unsigned int kReadSliceMs = 100;
// An ARP message over Ethernet is 42 bytes; room for padding and trailers.
constexpr unsigned int kReadSize = 128;

std::string narrow(const zol::String& text) { return text.getUTF8String().c_str(); }

}  // namespace

ArpService::ArpService(const std::string& adapter, const std::string& ownMAC, const std::string& ownIPv4,
                       bool answerRequests)
    : connection_(adapter, ArpFrame::kEtherType),
      ownMAC_(ownMAC),
      ownIPv4_(ownIPv4),
      answerRequests_(answerRequests) {
    if (answerRequests_) thread_ = std::thread(&ArpService::receiveLoop, this);
}

ArpService::~ArpService() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void ArpService::close() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    connection_.close();
}

std::string ArpService::resolve(const std::string& ipv4, unsigned int attempts, unsigned int attemptWaitMs) {
    duzAviv::Packet request;
    if (!ArpFrame::buildRequest(request, ownMAC_, ownIPv4_, ipv4)) {
        throw ToolError(kExitFailure, "cannot build an ARP request for " + ipv4);
    }
    if (!thread_.joinable()) return resolveOn(connection_.driver(), ownMAC_, ownIPv4_, ipv4, attempts, attemptWaitMs);
    std::unique_lock<std::mutex> lock(resolveMutex_);
    wanted_ = ipv4;
    found_.clear();
    for (unsigned int attempt = 0; attempt < attempts && found_.empty() && !SignalFlag::raised(); ++attempt) {
        lock.unlock();
        write(request);
        lock.lock();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(attemptWaitMs);
        while (found_.empty() && !SignalFlag::raised() && std::chrono::steady_clock::now() < end) {
            const auto slice = std::min<std::chrono::steady_clock::time_point>(
                end, std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadSliceMs));
            resolved_.wait_until(lock, slice, [this] { return !found_.empty(); });
        }
    }
    wanted_.clear();
    return found_;
}

std::string ArpService::resolveOn(duzAviv::NdisDriver& driver, const std::string& ownMAC, const std::string& ownIPv4,
                                  const std::string& ipv4, unsigned int attempts, unsigned int attemptWaitMs) {
    using Clock = std::chrono::steady_clock;
    duzAviv::Packet request;
    if (!ArpFrame::buildRequest(request, ownMAC, ownIPv4, ipv4)) {
        throw ToolError(kExitFailure, "cannot build an ARP request for " + ipv4);
    }
    duzAviv::Packet buffer(kReadSize);
    for (unsigned int attempt = 0; attempt < attempts && !SignalFlag::raised(); ++attempt) {
        driver.WritePacket(request, 0);
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(attemptWaitMs);
        for (Clock::time_point now = Clock::now(); now < end && !SignalFlag::raised(); now = Clock::now()) {
            // Rounded up: a read of 0 ms would be the driver's default of ten seconds.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
            if (left > kReadSliceMs) left = kReadSliceMs;
            SetLastError(ERROR_SUCCESS);
            const unsigned int length = driver.ReadPacket(buffer, static_cast<unsigned int>(left));
            const DWORD error = GetLastError();
            // A read that failed, rather than timed out, fails again at once: the connection is of no more use.
            if (length == 0 && error != WAIT_TIMEOUT && error != ERROR_OPERATION_ABORTED) return "";
            if (length == 0) continue;
            const duzAviv::Packet reply(buffer.getData(), length);
            if (ArpFrame::isReplyFrom(reply, ipv4)) return narrow(reply.getARPSrcHardAddress());
        }
    }
    return "";
}

void ArpService::receiveLoop() {
    duzAviv::Packet buffer(kReadSize);
    while (!stopping_) {
        const unsigned int length = connection_.driver().ReadPacket(buffer, kReadSliceMs);
        if (length == 0) continue;
        // The getters see the whole packet, so they get a packet of exactly the frame's bytes.
        handle(duzAviv::Packet(buffer.getData(), length));
    }
}

void ArpService::handle(const duzAviv::Packet& frame) {
    {
        std::lock_guard<std::mutex> lock(resolveMutex_);
        if (!wanted_.empty() && found_.empty() && ArpFrame::isReplyFrom(frame, wanted_)) {
            found_ = narrow(frame.getARPSrcHardAddress());
            resolved_.notify_all();
            return;
        }
    }
    if (!answerRequests_ || !ArpFrame::isRequestFor(frame, ownIPv4_)) return;
    duzAviv::Packet reply;
    if (ArpFrame::buildReply(reply, ownMAC_, ownIPv4_, narrow(frame.getARPSrcHardAddress()),
                             narrow(frame.getARPSrcProtAddress()))) {
        write(reply);
        ++answered_;
    }
}

void ArpService::write(duzAviv::Packet& frame) {
    std::lock_guard<std::mutex> lock(writeMutex_);
    connection_.driver().WritePacket(frame, 0);
}

}  // namespace duzaviv
