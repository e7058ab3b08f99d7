#include "duzAviv/NdisPing.h"

#include <chrono>
#include <cstring>

#include "contract/Ethernet.h"
#include "duzAviv/internal/IpConfiguration.h"
#include "duzAviv/Win32.h"
#include "zol/ManagedThread.h"

namespace duzAviv {

namespace {

zol::LogCategory logCategory{"duzAviv.Ping", nullptr};

constexpr unsigned char kProtocolICMP = 1;
constexpr unsigned char kICMPEchoRequest = 8;
constexpr unsigned char kICMPDestinationUnreachable = 3;
constexpr unsigned char kICMPTimeExceeded = 11;
constexpr unsigned char kICMPParameterProblem = 12;
// Type, code and checksum come before the identifier and sequence number that start the echo data.
constexpr unsigned int kEchoFieldsBytes = 4;
// An ICMP error carries four bytes of its own after its checksum, then the start of the datagram it is about.
constexpr unsigned int kErrorInfoBytes = 4;
constexpr unsigned int kEthHeaderBytes = contract::ethernet::kHeader;
constexpr unsigned int kIPv4HeaderBytes = 20;
constexpr unsigned int kLongestIPv4HeaderBytes = 60;
constexpr unsigned int kEchoHeaderBytes = 8;
// Room for an ICMP error that quotes the request's header, options included, and its echo header.
constexpr unsigned int kErrorFrameBytes =
    kEthHeaderBytes + kLongestIPv4HeaderBytes + kEchoHeaderBytes + kLongestIPv4HeaderBytes + kEchoHeaderBytes;

unsigned long long nowNanoseconds() {
    return static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// A read that ended without a frame because its time ran out (the driver cancels it then), not because the
// connection failed. A read refused without a reason leaves the error it found, which is cleared before each.
bool isTimeOut(DWORD error) { return error == WAIT_TIMEOUT || error == ERROR_OPERATION_ABORTED; }

// What the caller's thread hands the receive thread for one exchange; it outlives the thread.
struct ReceiveThreadData {
    ReceiveThreadData() : timeout(0), responseFound(false), target(nullptr), frameSize(0), identifier(0),
                          sequenceNumber(0), arrivalTime(0), timeToLive(0) {}

    Ping::DriverHandle driver;
    zol::Uint32 timeout;
    bool responseFound;
    zol::String expectedSource;
    zol::Buffer<unsigned char>* target;
    zol::Uint32 frameSize;
    zol::Uint16 identifier;
    zol::Uint16 sequenceNumber;

    zol::String requestSource;
    unsigned long long arrivalTime;
    unsigned char timeToLive;
    PingError error;
};

bool isCandidate(const Packet& packet, const ReceiveThreadData& exchange) {
    return packet.getIPv4Protocol() == kProtocolICMP && packet.getIPv4SrcAddr() == exchange.expectedSource;
}

bool isReply(const Packet& packet, const ReceiveThreadData& exchange) {
    return packet.getICMPEchoIdentifier() == exchange.identifier &&
           packet.getICMPEchoSequenceNumber() == exchange.sequenceNumber;
}

bool isErrorType(unsigned char type) {
    return type == kICMPDestinationUnreachable || type == kICMPTimeExceeded || type == kICMPParameterProblem;
}

unsigned int loadBigEndian32(const unsigned char* bytes) {
    return (static_cast<unsigned int>(bytes[0]) << 24) | (static_cast<unsigned int>(bytes[1]) << 16) |
           (static_cast<unsigned int>(bytes[2]) << 8) | bytes[3];
}

// The datagram an ICMP error quotes, behind the error's own Ethernet header so that the codec's getters read it.
Packet quotedDatagram(const Packet& error) {
    const unsigned int length = error.getIPv4DataLength();
    if (length < kErrorInfoBytes + kIPv4HeaderBytes + kEchoHeaderBytes) return Packet();
    const unsigned int quotedBytes = length - kErrorInfoBytes;
    Packet quoted(kEthHeaderBytes + quotedBytes);
    std::memcpy(quoted.getData(), error.getData(), kEthHeaderBytes);
    std::memcpy(quoted.getData() + kEthHeaderBytes, error.getIPv4Data() + kErrorInfoBytes, quotedBytes);
    return quoted;
}

// An ICMP error from anyone that quotes our request: its addresses, echo type, identifier and sequence number.
bool isErrorForRequest(const Packet& packet, const ReceiveThreadData& exchange) {
    if (packet.getIPv4Protocol() != kProtocolICMP || !isErrorType(packet.getICMPType())) return false;
    const Packet quoted = quotedDatagram(packet);
    return quoted.getIPv4Protocol() == kProtocolICMP && quoted.getICMPType() == kICMPEchoRequest &&
           quoted.getIPv4SrcAddr() == exchange.requestSource && quoted.getIPv4DestAddr() == exchange.expectedSource &&
           isReply(quoted, exchange);
}

void storeError(const Packet& packet, ReceiveThreadData& exchange) {
    exchange.error.received = true;
    exchange.error.type = packet.getICMPType();
    exchange.error.code = packet.getICMPCode();
    exchange.error.info = loadBigEndian32(packet.getIPv4Data());
    exchange.error.sender = packet.getIPv4SrcAddr();
    ZOL_LOG(logCategory, 1,
            "Received ICMP error " << unsigned(exchange.error.type) << "/" << unsigned(exchange.error.code)
                                   << " from " << exchange.error.sender << " for the request to "
                                   << exchange.expectedSource);
}

void storeEchoData(Packet& packet, ReceiveThreadData& exchange) {
    const unsigned int dataLength = packet.getIPv4DataLength();
    // A reply too short to hold its echo fields carries no echo data.
    const unsigned int echoBytes = dataLength > kEchoFieldsBytes ? dataLength - kEchoFieldsBytes : 0;
    ZOL_LOG(logCategory, 1,
            "Received a response from " << exchange.expectedSource << " with " << echoBytes << " bytes of data.");
    exchange.target->resize(echoBytes, false);
    if (echoBytes > 0) exchange.target->assign(packet.getIPv4Data() + kEchoFieldsBytes, echoBytes);
    exchange.timeToLive = packet.getIPv4TimeToLive();
}

// The kernel's arrival time of the frame just read, or the time now where the driver cannot tell.
unsigned long long arrivalOfLastRead(ReceiveThreadData& exchange) {
    const unsigned long long arrival = exchange.driver->LastReadArrivalTime();
    return arrival != 0 ? arrival : nowNanoseconds();
}

int ReceiveThread(zol::ManagedThread& thread) {
    ZOL_TRACE(logCategory, "ReceiveThread");
    ReceiveThreadData& exchange = *static_cast<ReceiveThreadData*>(thread.getUserData());
    // The request's own size, or room enough for an ICMP error that quotes it.
    const zol::Uint32 readSize = exchange.frameSize > kErrorFrameBytes ? exchange.frameSize : kErrorFrameBytes;
    const DWORD start = GetTickCount();
    for (bool firstPass = true;; firstPass = false) {
        Packet packet(readSize);
        const DWORD elapsed = GetTickCount() - start;
        // A later pass with no time left would make a read of the default ten seconds.
        if (elapsed > exchange.timeout || (!firstPass && elapsed == exchange.timeout)) break;
        SetLastError(ERROR_SUCCESS);
        const unsigned int received = exchange.driver->ReadPacket(packet, exchange.timeout - elapsed);
        if (received == 0) {
            const DWORD error = GetLastError();
            // A connection that fails at once would fail again on every pass until the time-out.
            if (!isTimeOut(error)) {
                ZOL_LOG(logCategory, 4, "Stopped waiting for a response: the read failed. GetLastError: " << error);
                return 0;
            }
        } else if (isCandidate(packet, exchange) && isReply(packet, exchange)) {
            exchange.arrivalTime = arrivalOfLastRead(exchange);
            exchange.responseFound = true;
            storeEchoData(packet, exchange);
            return 0;
        } else if (isErrorForRequest(packet, exchange)) {
            exchange.arrivalTime = arrivalOfLastRead(exchange);
            storeError(packet, exchange);
            return 0;
        } else if (isCandidate(packet, exchange)) {
            ZOL_LOG(logCategory, 1,
                    "Expected identifer: " << exchange.identifier << ", received : " << packet.getICMPEchoIdentifier()
                                           << ". Expected sequence number: " << exchange.sequenceNumber
                                           << ", received: " << packet.getICMPEchoSequenceNumber());
        }
        if (GetTickCount() - start >= exchange.timeout) break;
    }
    ZOL_LOG(logCategory, 1, "Timed out before receiving a response from " << exchange.expectedSource);
    return 0;
}

// A typo in an address would otherwise go out as whatever the builder made of it, a broadcast echo among them.
bool addressesReadable(const zol::String& srcMAC, const zol::String& dstMAC, const zol::String& srcIPv4,
                       const zol::String& dstIPv4) {
    const struct {
        const char* role;
        const zol::String& text;
        bool readable;
    } addresses[] = {
        {"source MAC", srcMAC, Packet::isMACText(srcMAC)},
        {"destination MAC", dstMAC, Packet::isMACText(dstMAC)},
        {"source IPv4 address", srcIPv4, Packet::isIPv4Text(srcIPv4)},
        {"destination IPv4 address", dstIPv4, Packet::isIPv4Text(dstIPv4)},
    };
    for (const auto& address : addresses) {
        if (address.readable) continue;
        ZOL_LOG(logCategory, zol::PRIORITY_FAILURE,
                "Not sending the ICMP echo request: the " << address.role << " '" << address.text
                                                          << "' is not an address.");
        return false;
    }
    return true;
}

}  // namespace

Ping::Ping(const DriverHandle& driverHandle)
    : driver(driverHandle),
      receivedResponse(false),
      timeToLiveSet(false),
      requestTimeToLive(0),
      requestIdentification(0),
      receivedRoundTrip(0),
      receivedTimeToLive(0) {
    ZOL_TRACE(logCategory, "Ping::Ping");
}

Ping::Ping(const Ping& other)
    : driver(other.driver),
      receivedResponse(other.receivedResponse),
      receivedData(other.receivedData),
      timeToLiveSet(other.timeToLiveSet),
      requestTimeToLive(other.requestTimeToLive),
      requestIdentification(other.requestIdentification),
      receivedRoundTrip(other.receivedRoundTrip),
      receivedTimeToLive(other.receivedTimeToLive),
      receivedError(other.receivedError) {}

Ping& Ping::operator=(const Ping& other) {
    if (this != &other) {
        driver = other.driver;
        receivedResponse = other.receivedResponse;
        receivedData.assign(other.receivedData.getData(), other.receivedData.getSize());
        timeToLiveSet = other.timeToLiveSet;
        requestTimeToLive = other.requestTimeToLive;
        requestIdentification = other.requestIdentification;
        receivedRoundTrip = other.receivedRoundTrip;
        receivedTimeToLive = other.receivedTimeToLive;
        receivedError = other.receivedError;
    }
    return *this;
}

Ping::~Ping() { ZOL_TRACE(logCategory, "~Ping"); }

bool Ping::Send(zol::String srcMAC, zol::String dstMAC, zol::String srcIPv4, zol::String dstIPv4,
                unsigned int timeout) {
    ZOL_TRACE(logCategory, "Send");
    return SendImp(srcMAC, dstMAC, srcIPv4, dstIPv4, nullptr, 0, timeout, 0, 0);
}

bool Ping::Send(zol::String srcMAC, zol::String dstMAC, zol::String srcIPv4, zol::String dstIPv4,
                const zol::Buffer<unsigned char>& payload, unsigned int timeout) {
    ZOL_TRACE(logCategory, "Send");
    return SendImp(srcMAC, dstMAC, srcIPv4, dstIPv4, payload.getData(), payload.getSize(), timeout, 0, 0);
}

bool Ping::Send(zol::String srcMAC, zol::String dstMAC, zol::String srcIPv4, zol::String dstIPv4,
                const unsigned char* data, unsigned int size, unsigned int timeout, unsigned short identifier,
                unsigned short sequenceNumber) {
    ZOL_TRACE(logCategory, "Send");
    return SendImp(srcMAC, dstMAC, srcIPv4, dstIPv4, data, size, timeout, identifier, sequenceNumber);
}

bool Ping::SendTo(const zol::String& dstIPv4, const zol::String& srcIPv4, unsigned int timeout) {
    ZOL_TRACE(logCategory, "SendTo");
    receivedResponse = false;
    receivedRoundTrip = 0;
    receivedTimeToLive = 0;
    receivedError = PingError();
    const DWORD start = GetTickCount();
    DWORD destination = 0;
    DWORD source = 0;
    if (!IpConfiguration::parseAddress(dstIPv4, &destination) ||
        (!srcIPv4.empty() && !IpConfiguration::parseAddress(srcIPv4, &source))) {
        ZOL_LOG(logCategory, zol::PRIORITY_FAILURE,
                "Not sending the ICMP echo request: '" << dstIPv4 << "' or '" << srcIPv4 << "' is not an address.");
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    zol::String sourceText = srcIPv4.empty() ? zol::String() : IpConfiguration::textOf(source);
    unsigned char ownMAC[MacAddressBytes] = {};
    unsigned char nextHopMAC[MacAddressBytes] = {};
    if (!driver->GetAdapterAddress(ownMAC) ||
        (sourceText.empty() && !driver->GetAdapterIPv4Address(&sourceText, nullptr))) {
        return false;
    }
    // Replies are matched by the text of their source address, so the destination goes in its canonical form.
    const zol::String destinationText = IpConfiguration::textOf(destination);
    if (!driver->ResolveNextHop(destinationText, sourceText, timeout, nextHopMAC, nullptr)) return false;
    const DWORD elapsed = GetTickCount() - start;
    // What the question left; a moment at least, since a time-out of 0 would stand for the read's default.
    const unsigned int left = timeout == 0 ? 0 : elapsed < timeout ? timeout - elapsed : 1;
    return SendImp(Packet::ArrayToMAC(ownMAC), Packet::ArrayToMAC(nextHopMAC), sourceText, destinationText, nullptr,
                   0, left, 0, 0);
}

bool Ping::SendImp(zol::String srcMAC, zol::String dstMAC, zol::String srcIPv4, zol::String dstIPv4,
                   const unsigned char* data, unsigned int size, unsigned int timeout, unsigned short identifier,
                   unsigned short sequenceNumber) {
    ZOL_TRACE(logCategory, "SendImp");
    receivedResponse = false;
    receivedRoundTrip = 0;
    receivedTimeToLive = 0;
    receivedError = PingError();
    if (!addressesReadable(srcMAC, dstMAC, srcIPv4, dstIPv4)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    Packet request;
    if (!request.CreateICMPEchoRequest(srcMAC, dstMAC, srcIPv4, dstIPv4, identifier, sequenceNumber, data, size) ||
        (timeToLiveSet && !request.setIPv4TimeToLive(requestTimeToLive)) ||
        !request.setIPv4Identification(requestIdentification)) {
        ZOL_LOG(logCategory, 4, "Failed to create the ICMP Echo Request.");
        return false;
    }

    ReceiveThreadData exchange;
    exchange.driver = driver;
    exchange.timeout = timeout;
    exchange.responseFound = false;
    exchange.expectedSource = dstIPv4;
    exchange.target = &receivedData;
    exchange.frameSize = request.getSize();
    exchange.identifier = identifier;
    exchange.sequenceNumber = sequenceNumber;
    exchange.requestSource = srcIPv4;

    ZOL_LOG(logCategory, 1,
            "Sending an ICMP echo request to " << dstIPv4 << " (" << dstMAC << ") from " << srcIPv4 << " (" << srcMAC
                                               << ").");
    // The request's time is the kernel's transmit stamp where the system gives one; the caller's connection is left
    // asking for those stamps only if it did before.
    const bool stampsAsked = !driver->KernelWriteTimes() && driver->SetKernelWriteTimes(true);
    zol::ManagedThread receiver(&ReceiveThread, &exchange, true);
    receiver.run(nullptr);
    const unsigned long long beforeWrite = nowNanoseconds();
    const bool written = driver->WritePacket(request, 0) == request.getSize();
    const DWORD writeError = GetLastError();
    const unsigned long long writeTime = driver->LastWriteTime();
    if (stampsAsked) driver->SetKernelWriteTimes(false);
    receiver.join();
    if (!written) {
        ZOL_LOG(logCategory, 4, "Failed to write the ICMP Echo Request. GetLastError: " << writeError);
        SetLastError(writeError);
        return false;
    }
    receivedResponse = exchange.responseFound;
    receivedError = exchange.error;
    if (receivedResponse || receivedError.received) {
        const unsigned long long sentAt = writeTime != 0 ? writeTime : beforeWrite;
        // Clocks of two sources can disagree by a hair; a round trip is never negative.
        receivedRoundTrip = exchange.arrivalTime > sentAt ? exchange.arrivalTime - sentAt : 0;
        receivedTimeToLive = exchange.timeToLive;
    }
    return true;
}

bool Ping::ReceivedResponse() const { return receivedResponse; }

const unsigned char* Ping::ReceivedData() const { return receivedData.getData(); }

unsigned int Ping::ReceivedDataSize() const { return receivedData.getSize(); }

void Ping::SetTimeToLive(unsigned char timeToLive) {
    timeToLiveSet = true;
    requestTimeToLive = timeToLive;
}

void Ping::SetIPv4Identification(unsigned short identification) { requestIdentification = identification; }

unsigned long long Ping::ReceivedRoundTrip() const { return receivedRoundTrip; }

unsigned char Ping::ReceivedTimeToLive() const { return receivedTimeToLive; }

const PingError& Ping::ReceivedError() const { return receivedError; }

}  // namespace duzAviv
