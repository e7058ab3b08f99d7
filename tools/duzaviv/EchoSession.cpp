#include "EchoSession.h"

#include <chrono>
#include <cstring>

#include "contract/Ethernet.h"

namespace duzaviv {

namespace {

constexpr unsigned int kSequenceNumbers = 0x10000;
constexpr unsigned char kProtocolICMP = 1;
constexpr unsigned char kEchoReply = 0;
constexpr unsigned char kEchoRequest = 8;
constexpr unsigned char kDestinationUnreachable = 3;
constexpr unsigned char kTimeExceeded = 11;
constexpr unsigned char kParameterProblem = 12;
// After the ICMP header an echo message has its identifier and sequence number, an error four bytes of its own.
constexpr unsigned int kEchoFieldsBytes = 4;
constexpr unsigned int kErrorInfoBytes = 4;
constexpr unsigned int kEthHeaderBytes = contract::ethernet::kHeader;
constexpr unsigned int kIPv4HeaderBytes = 20;
constexpr unsigned int kEchoHeaderBytes = 8;
// Room for the largest frame the adapter can bring, an error quoting our request included.
constexpr unsigned int kReadBytes = kEthHeaderBytes + 65535;
constexpr double kNanosecondsPerMicrosecond = 1000.0;

// The errors that end a request, as ping counts them; a redirect only tells the host a better next hop.
bool isErrorType(unsigned char type) {
    return type == kDestinationUnreachable || type == kTimeExceeded || type == kParameterProblem;
}

unsigned int loadBigEndian32(const unsigned char* bytes) {
    return (static_cast<unsigned int>(bytes[0]) << 24) | (static_cast<unsigned int>(bytes[1]) << 16) |
           (static_cast<unsigned int>(bytes[2]) << 8) | bytes[3];
}

std::string narrow(const zol::String& text) { return text.getUTF8String().c_str(); }

bool isTimeOut(DWORD error) { return error == WAIT_TIMEOUT || error == ERROR_OPERATION_ABORTED; }

unsigned long long wallNanoseconds() {
    return static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
}

}  // namespace

EchoSession::EchoSession(duzAviv::NdisDriver& driver, const Settings& settings)
    : driver_(driver),
      settings_(settings),
      srcIPv4_(settings.srcIPv4.c_str()),
      dstIPv4_(settings.dstIPv4.c_str()),
      sentAt_(kSequenceNumbers, 0),
      settled_(kSequenceNumbers, true),
      buffer_(kReadBytes) {
    // Round trips from the kernel's transmit stamp of each request where the system gives one, else from the time
    // taken before its write.
    driver_.SetKernelWriteTimes(true);
}

bool EchoSession::send(std::uint16_t sequence, std::uint16_t identification) {
    duzAviv::Packet request;
    if (!request.CreateICMPEchoRequest(settings_.srcMAC.c_str(), settings_.dstMAC.c_str(), srcIPv4_, dstIPv4_,
                                       settings_.identifier, sequence, settings_.data.data(),
                                       static_cast<unsigned int>(settings_.data.size())) ||
        !request.setIPv4TimeToLive(settings_.timeToLive) || !request.setIPv4Identification(identification) ||
        !request.setIPv4TypeOfService(settings_.typeOfService) ||
        !request.setIPv4DontFragment(settings_.dontFragment)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const unsigned long long before = wallNanoseconds();
    if (driver_.WritePacket(request, 0) != request.getSize()) return false;
    const unsigned long long written = driver_.LastWriteTime();
    if (!settled_[sequence]) --outstanding_;
    sentAt_[sequence] = written != 0 ? written : before;
    settled_[sequence] = false;
    ++outstanding_;
    return true;
}

EchoSession::Answer EchoSession::receive(unsigned int waitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 1);
    Answer answer;
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
        // Rounded up: a read of 0 ms would be the driver's default of ten seconds.
        const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
        SetLastError(ERROR_SUCCESS);
        const unsigned int length = driver_.ReadPacket(buffer_, static_cast<unsigned int>(leftMs));
        if (length == 0) {
            if (isTimeOut(GetLastError())) continue;
            answer.kind = Answer::Kind::Failed;
            return answer;
        }
        const duzAviv::Packet frame(buffer_.getData(), length);
        const unsigned long long arrival = driver_.LastReadArrivalTime();
        std::uint16_t sequence = 0;
        if (isOurReply(frame)) {
            sequence = frame.getICMPEchoSequenceNumber();
            answer.kind = Answer::Kind::Reply;
            answer.duplicate = settled_[sequence];
            answer.timeToLive = frame.getIPv4TimeToLive();
            const unsigned int dataLength = frame.getIPv4DataLength();
            if (dataLength > kEchoFieldsBytes) {
                const unsigned char* data = frame.getIPv4Data() + kEchoFieldsBytes;
                answer.data.assign(data, data + (dataLength - kEchoFieldsBytes));
            }
        } else if (errorAbout(frame, &sequence)) {
            answer.kind = Answer::Kind::Error;
            answer.type = frame.getICMPType();
            answer.code = frame.getICMPCode();
            answer.info = loadBigEndian32(frame.getIPv4Data());
        } else {
            continue;
        }
        answer.sequence = sequence;
        answer.from = narrow(frame.getIPv4SrcAddr());
        const unsigned long long sentAt = sentAt_[sequence];
        answer.roundTripUs = arrival > sentAt ? double(arrival - sentAt) / kNanosecondsPerMicrosecond : 0;
        settle(sequence);
        return answer;
    }
    return answer;
}

// An echo reply with our identifier to our address, for a request of this session, from the destination.
bool EchoSession::isOurReply(const duzAviv::Packet& frame) const {
    if (frame.getIPv4Protocol() != kProtocolICMP || frame.getICMPType() != kEchoReply) return false;
    if (frame.getICMPEchoIdentifier() != settings_.identifier || frame.getIPv4DestAddr() != srcIPv4_) return false;
    if (sentAt_[frame.getICMPEchoSequenceNumber()] == 0) return false;
    return settings_.anySender || frame.getIPv4SrcAddr() == dstIPv4_;
}

// An ICMP error from anyone that quotes one of our requests: its addresses, echo type and identifier.
bool EchoSession::errorAbout(const duzAviv::Packet& frame, std::uint16_t* sequence) const {
    if (frame.getIPv4Protocol() != kProtocolICMP || !isErrorType(frame.getICMPType())) return false;
    const unsigned int length = frame.getIPv4DataLength();
    if (length < kErrorInfoBytes + kIPv4HeaderBytes + kEchoHeaderBytes) return false;
    // The quoted datagram behind the error's own Ethernet header, so that the codec's getters read it.
    const unsigned int quotedBytes = length - kErrorInfoBytes;
    duzAviv::Packet quoted(kEthHeaderBytes + quotedBytes);
    std::memcpy(quoted.getData(), frame.getData(), kEthHeaderBytes);
    std::memcpy(quoted.getData() + kEthHeaderBytes, frame.getIPv4Data() + kErrorInfoBytes, quotedBytes);
    if (quoted.getIPv4Protocol() != kProtocolICMP || quoted.getICMPType() != kEchoRequest) return false;
    if (quoted.getIPv4SrcAddr() != srcIPv4_ || quoted.getICMPEchoIdentifier() != settings_.identifier) return false;
    if (!settings_.anySender && quoted.getIPv4DestAddr() != dstIPv4_) return false;
    *sequence = quoted.getICMPEchoSequenceNumber();
    return sentAt_[*sequence] != 0;
}

void EchoSession::settle(std::uint16_t sequence) {
    if (settled_[sequence]) return;
    settled_[sequence] = true;
    --outstanding_;
}

}  // namespace duzaviv
