#include "ArpService.h"

#include "ToolError.h"
#include "duzAviv/ArpFrame.h"

namespace duzaviv {

namespace {

using duzAviv::ArpFrame;

// How long one read may block, so that the thread notices it is to stop.
constexpr unsigned int kReadSliceMs = 100;
// An ARP message over Ethernet is 42 bytes; room for padding and trailers.
constexpr unsigned int kReadSize = 128;

}  // namespace

ArpService::ArpService(const std::string& adapter, const std::string& ownMAC, const std::string& ownIPv4)
    : connection_(adapter, ArpFrame::EtherType), ownMAC_(ownMAC.c_str()), ownIPv4_(ownIPv4.c_str()) {
    thread_ = std::thread(&ArpService::receiveLoop, this);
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
    if (!ArpFrame::IsRequestFor(frame, ownIPv4_)) return;
    duzAviv::Packet reply;
    if (ArpFrame::BuildReply(reply, ownMAC_, ownIPv4_, frame.getARPSrcHardAddress(), frame.getARPSrcProtAddress())) {
        connection_.driver().WritePacket(reply, 0);
    }
}

}  // namespace duzaviv
