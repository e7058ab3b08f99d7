#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "duzAviv/NdisDriver.h"
#include "duzAviv/Packet.h"

namespace duzaviv {

// ICMP echo requests written on a connection the caller opened, and whatever comes back for them read on the
// caller's thread: several requests may be out at once, and each answer is matched to its request by the sequence
// number, late or repeated ones included, as ping matches them.
class EchoSession {
public:
    struct Settings {
        std::string srcMAC;
        std::string dstMAC;
        std::string srcIPv4;
        std::string dstIPv4;
        std::uint16_t identifier = 0;
        std::vector<unsigned char> data;
        unsigned char timeToLive = 64;
        unsigned char typeOfService = 0;
        bool dontFragment = true;
        bool anySender = false;  // a broadcast destination: replies come from every host that answers
    };

    struct Answer {
        enum class Kind { Nothing, Reply, Error, Failed };
        Kind kind = Kind::Nothing;
        std::uint16_t sequence = 0;
        std::string from;
        unsigned int timeToLive = 0;
        double roundTripUs = 0;
        bool duplicate = false;  // a second reply to one request
        std::vector<unsigned char> data;
        unsigned int type = 0;  // of an ICMP error, with its code and the four bytes after its checksum
        unsigned int code = 0;
        unsigned int info = 0;
    };

    EchoSession(duzAviv::NdisDriver& driver, const Settings& settings);

    // Writes the request of this sequence number; false when the driver did not take it (GetLastError() says why).
    bool send(std::uint16_t sequence, std::uint16_t identification);
    // The next answer to one of our requests within waitMs (at least 1), or Nothing; Failed when the read failed
    // for another reason than its time running out (GetLastError() says why).
    Answer receive(unsigned int waitMs);
    // Requests sent that neither a reply nor an error has settled.
    unsigned int outstanding() const { return outstanding_; }
    bool settled(std::uint16_t sequence) const { return settled_[sequence]; }

private:
    bool isOurReply(const duzAviv::Packet& frame) const;
    bool errorAbout(const duzAviv::Packet& frame, std::uint16_t* sequence) const;
    void settle(std::uint16_t sequence);

    duzAviv::NdisDriver& driver_;
    const Settings settings_;
    const zol::String srcIPv4_;
    const zol::String dstIPv4_;
    std::vector<unsigned long long> sentAt_;  // by sequence number; 0: not sent in this session
    std::vector<bool> settled_;
    unsigned int outstanding_ = 0;
    duzAviv::Packet buffer_;
};

}  // namespace duzaviv
