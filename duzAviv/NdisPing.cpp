#include "duzAviv/NdisPing.h"

#include "duzAviv/Win32.h"
#include "zol/ManagedThread.h"

namespace duzAviv {

namespace {

zol::LogCategory logCategory{"duzAviv.Ping", nullptr};

constexpr unsigned char kProtocolICMP = 1;
// Type, code and checksum come before the identifier and sequence number that start the echo data.
constexpr unsigned int kEchoFieldsBytes = 4;

// What the caller's thread hands the receive thread for one exchange; it outlives the thread.
struct ReceiveThreadData {
    ReceiveThreadData() : timeout(0), responseFound(false), target(nullptr), frameSize(0), identifier(0),
                          sequenceNumber(0) {}

    Ping::DriverHandle driver;
    zol::Uint32 timeout;
    bool responseFound;
    zol::String expectedSource;
    zol::Buffer<unsigned char>* target;
    zol::Uint32 frameSize;
    zol::Uint16 identifier;
    zol::Uint16 sequenceNumber;
};

bool isCandidate(const Packet& packet, const ReceiveThreadData& exchange) {
    return packet.getIPv4Protocol() == kProtocolICMP && packet.getIPv4SrcAddr() == exchange.expectedSource;
}

bool isReply(const Packet& packet, const ReceiveThreadData& exchange) {
    return packet.getICMPEchoIdentifier() == exchange.identifier &&
           packet.getICMPEchoSequenceNumber() == exchange.sequenceNumber;
}

void storeEchoData(Packet& packet, ReceiveThreadData& exchange) {
    const unsigned int dataLength = packet.getIPv4DataLength();
    // A reply too short to hold its echo fields carries no echo data.
    const unsigned int echoBytes = dataLength > kEchoFieldsBytes ? dataLength - kEchoFieldsBytes : 0;
    ZOL_LOG(logCategory, 1,
            "Received a response from " << exchange.expectedSource << " with " << echoBytes << " bytes of data.");
    exchange.target->resize(echoBytes, false);
    if (echoBytes > 0) exchange.target->assign(packet.getIPv4Data() + kEchoFieldsBytes, echoBytes);
}

int ReceiveThread(zol::ManagedThread& thread) {
    ZOL_TRACE(logCategory, "ReceiveThread");
    ReceiveThreadData& exchange = *static_cast<ReceiveThreadData*>(thread.getUserData());
    const DWORD start = GetTickCount();
    for (bool firstPass = true;; firstPass = false) {
        Packet packet(exchange.frameSize);
        const DWORD elapsed = GetTickCount() - start;
        // A later pass with no time left would make a read of the default ten seconds.
        if (elapsed > exchange.timeout || (!firstPass && elapsed == exchange.timeout)) break;
        const unsigned int received = exchange.driver->ReadPacket(packet, exchange.timeout - elapsed);
        if (received > 0 && isCandidate(packet, exchange)) {
            if (isReply(packet, exchange)) {
                exchange.responseFound = true;
                storeEchoData(packet, exchange);
                return 0;
            }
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

}  // namespace

Ping::Ping(const DriverHandle& driverHandle) : driver(driverHandle), receivedResponse(false) {
    ZOL_TRACE(logCategory, "Ping::Ping");
}

Ping::Ping(const Ping& other)
    : driver(other.driver), receivedResponse(other.receivedResponse), receivedData(other.receivedData) {}

Ping& Ping::operator=(const Ping& other) {
    if (this != &other) {
        driver = other.driver;
        receivedResponse = other.receivedResponse;
        receivedData.assign(other.receivedData.getData(), other.receivedData.getSize());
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

bool Ping::SendImp(zol::String srcMAC, zol::String dstMAC, zol::String srcIPv4, zol::String dstIPv4,
                   const unsigned char* data, unsigned int size, unsigned int timeout, unsigned short identifier,
                   unsigned short sequenceNumber) {
    ZOL_TRACE(logCategory, "SendImp");
    receivedResponse = false;
    Packet request;
    if (!request.CreateICMPEchoRequest(srcMAC, dstMAC, srcIPv4, dstIPv4, identifier, sequenceNumber, data, size)) {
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

    ZOL_LOG(logCategory, 1,
            "Sending an ICMP echo request to " << dstIPv4 << " (" << dstMAC << ") from " << srcIPv4 << " (" << srcMAC
                                               << ").");
    zol::ManagedThread receiver(&ReceiveThread, &exchange, true);
    receiver.run(nullptr);
    driver->WritePacket(request, 0);
    receiver.join();
    receivedResponse = exchange.responseFound;
    return true;
}

bool Ping::ReceivedResponse() const { return receivedResponse; }

const unsigned char* Ping::ReceivedData() const { return receivedData.getData(); }

unsigned int Ping::ReceivedDataSize() const { return receivedData.getSize(); }

}  // namespace duzAviv
