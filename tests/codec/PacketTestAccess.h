#pragma once

#include "duzAviv/Packet.h"

namespace duzAviv {

// The private locators and checksum routines, for the tests only.
struct PacketTestAccess {
    static unsigned short checksum(const unsigned char* data, unsigned short length) {
        return Packet::calculateChecksum(reinterpret_cast<const unsigned short*>(data), length);
    }
    static unsigned short tcpChecksum(Packet& packet) { return packet.calculateTCPChecksum(); }

    // Each locator's result as a frame offset, or -1 when it found nothing.
    static long ethOffset(const Packet& p) { return offsetIn(p, p.getEthHeader()); }
    static long ipv4Offset(const Packet& p) { return offsetIn(p, p.getIPv4Header()); }
    static long arpOffset(const Packet& p) { return offsetIn(p, p.getARPHeader()); }
    static unsigned int endIPv4Header(const Packet& p) { return p.getEndIPv4Header(); }
    static long tcpOffset(const Packet& p) { return offsetIn(p, p.getTCPHeader()); }
    static long udpOffset(const Packet& p) { return offsetIn(p, p.getUDPHeader()); }
    static long icmpOffset(const Packet& p) { return offsetIn(p, p.getICMPHeader()); }
    static long icmpEchoOffset(const Packet& p) { return offsetIn(p, p.getICMPEchoHeader()); }

private:
    static long offsetIn(const Packet& p, const void* header) {
        if (header == nullptr) return -1;
        return static_cast<long>(static_cast<const unsigned char*>(header) - p.getData());
    }
};

}  // namespace duzAviv
