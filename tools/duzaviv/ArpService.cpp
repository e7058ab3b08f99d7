#include "ArpService.h"

#include <chrono>

#include "ArpFrame.h"
#include "ToolError.h"

namespace duzaviv {

namespace {

// How long one read may block, so that the thread notices it is to stop.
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
      answerRequests_(answerRequests),
      thread_(&ArpService::receiveLoop, this) {}

ArpService::~ArpService() {
    stopping_ = true;
    thread_.join();
}

std::string ArpService::resolve(const std::string& ipv4, unsigned int attempts, unsigned int attemptWaitMs) {
    duzAviv::Packet request;
    if (!ArpFrame::buildRequest(request, ownMAC_, ownIPv4_, ipv4)) {
        throw ToolError(kExitFailure, "cannot build an ARP request for " + ipv4);
    }
    std::unique_lock<std::mutex> lock(resolveMutex_);
    wanted_ = ipv4;
    found_.clear();
    for (unsigned int attempt = 0; attempt < attempts && found_.empty(); ++attempt) {
        lock.unlock();
        write(request);
        lock.lock();
        resolved_.wait_for(lock, std::chrono::milliseconds(attemptWaitMs), [this] { return !found_.empty(); });
    }
    wanted_.clear();
    return found_;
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
