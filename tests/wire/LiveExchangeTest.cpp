#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Netns.h"
#include "ZolPrinters.h"
#include "duzAviv/Packet.h"
#include "TableRows.h"

// Frames built by the codec sent to the Linux stack of the peer namespace, which answers only frames it accepts:
// wrong checksums, lengths or addresses are dropped without a word.
namespace {

using duzAviv::Packet;
using testing_support::Netns;

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kAnswerTimeout{3000};
constexpr unsigned kMostFramesRead = 200;
constexpr unsigned kFrameBufferBytes = 2048;
constexpr unsigned char kProtocolICMP = 1;
constexpr unsigned char kProtocolTCP = 6;
constexpr unsigned char kEchoReply = 0;
// Frame offsets in a TCP header after a 20-byte IPv4 header.
constexpr unsigned kTcpSequenceOffset = 38;
constexpr unsigned kTcpFlagsOffset = 47;
constexpr unsigned char kTcpRst = 0x04;
constexpr unsigned short kEchoIdentifier = 0xBEEF;
constexpr unsigned short kUdpPort = 40002;
constexpr unsigned short kClosedTcpPort = 40003;
constexpr unsigned short kLocalPort = 50004;

std::vector<unsigned char> payloadOf(unsigned size) {
    std::vector<unsigned char> payload(size);
    for (unsigned i = 0; i < size; ++i) payload[i] = static_cast<unsigned char>(i * 13 + 1);
    return payload;
}

// An AF_PACKET socket on the local end of the pair, opened inside the local namespace.
class LocalLink {
public:
    explicit LocalLink(const Netns& pair) {
        Netns::Enter inside(pair.local());
        fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        index_ = static_cast<int>(if_nametoindex(pair.local().iface.c_str()));
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(ETH_P_ALL);
        address.sll_ifindex = index_;
        bound_ = fd_ >= 0 && index_ > 0 &&
                 bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~LocalLink() {
        if (fd_ >= 0) close(fd_);
    }
    LocalLink(const LocalLink&) = delete;
    LocalLink& operator=(const LocalLink&) = delete;

    bool bound() const { return bound_; }

    bool send(const Packet& packet) {
        sockaddr_ll target{};
        target.sll_family = AF_PACKET;
        target.sll_ifindex = index_;
        target.sll_halen = ETH_ALEN;
        std::memcpy(target.sll_addr, packet.getData(), ETH_ALEN);
        return sendto(fd_, packet.getData(), packet.getSize(), 0, reinterpret_cast<const sockaddr*>(&target),
                      sizeof target) == static_cast<ssize_t>(packet.getSize());
    }

    // Reads frames until one satisfies the predicate, at most kMostFramesRead of them and kAnswerTimeout long.
    bool awaitFrame(const std::function<bool(Packet&)>& wanted) {
        const Clock::time_point deadline = Clock::now() + kAnswerTimeout;
        for (unsigned read = 0; read < kMostFramesRead && Clock::now() < deadline; ++read) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count()) + 1) != 1) return false;
            unsigned char bytes[kFrameBufferBytes];
            const ssize_t got = recv(fd_, bytes, sizeof bytes, 0);
            if (got <= 0) continue;
            Packet frame(bytes, static_cast<unsigned>(got));
            if (wanted(frame)) return true;
        }
        return false;
    }

private:
    int fd_ = -1;
    int index_ = 0;
    bool bound_ = false;
};

class LiveExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        pair_.reset(new Netns());
        link_.reset(new LocalLink(*pair_));
        ASSERT_TRUE(link_->bound());
    }

    const Netns::End& local() const { return pair_->local(); }
    const Netns::End& peer() const { return pair_->peer(); }

    bool fromPeer(Packet& frame) const {
        return frame.getSourceAddressString() == peer().mac.c_str() && frame.getIPv4SrcAddr() == peer().ipv4.c_str();
    }

    std::unique_ptr<Netns> pair_;
    std::unique_ptr<LocalLink> link_;
};

struct EchoRow {
    const char* name;
    unsigned short sequenceNumber;
    unsigned payloadSize;
};

void PrintTo(const EchoRow& row, std::ostream* out) { table_rows::printName(row, out); }

class LiveEchoTest : public LiveExchangeTest, public ::testing::WithParamInterface<EchoRow> {};

TEST_P(LiveEchoTest, TheLinuxStackAnswersTheEchoRequestWithTheSameData) {
    const EchoRow& row = GetParam();
    const std::vector<unsigned char> payload = payloadOf(row.payloadSize);
    Packet request;
    ASSERT_TRUE(request.CreateICMPEchoRequest(local().mac.c_str(), peer().mac.c_str(), local().ipv4.c_str(),
                                              peer().ipv4.c_str(), kEchoIdentifier, row.sequenceNumber,
                                              payload.data(), row.payloadSize));
    ASSERT_TRUE(link_->send(request));

    std::vector<unsigned char> echoed;
    const bool answered = link_->awaitFrame([&](Packet& frame) {
        if (!fromPeer(frame) || frame.getIPv4Protocol() != kProtocolICMP || frame.getICMPType() != kEchoReply ||
            frame.getICMPEchoIdentifier() != kEchoIdentifier || frame.getICMPEchoSequenceNumber() != row.sequenceNumber) {
            return false;
        }
        // The ICMP data starts with the identifier and sequence number; the payload follows them.
        constexpr unsigned kEchoFields = 4;
        const unsigned char* data = frame.getIPv4Data();
        if (frame.getIPv4DataLength() >= kEchoFields) {
            echoed.assign(data + kEchoFields, data + frame.getIPv4DataLength());
        }
        return true;
    });
    ASSERT_TRUE(answered) << "no echo reply from " << peer().ipv4;
    EXPECT_EQ(echoed, payload);
}

INSTANTIATE_TEST_SUITE_P(Live, LiveEchoTest,
                         ::testing::Values(EchoRow{"Empty", 1, 0}, EchoRow{"OneByte", 65535, 1},
                                           EchoRow{"Odd", 0, 33}, EchoRow{"FullMtu", 7, 1472}),
                         [](const ::testing::TestParamInfo<EchoRow>& info) { return std::string(info.param.name); });

// A datagram without a checksum is accepted by the stack only when its IPv4 header and lengths are right.
TEST_F(LiveExchangeTest, TheLinuxStackDeliversTheUDPDatagramToItsSocket) {
    int receiver = -1;
    {
        Netns::Enter inside(peer());
        receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kUdpPort);
        inet_pton(AF_INET, peer().ipv4.c_str(), &address.sin_addr);
        ASSERT_EQ(bind(receiver, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    const std::vector<unsigned char> payload = payloadOf(45);
    Packet datagram;
    ASSERT_TRUE(datagram.CreateUDPPacket(local().mac.c_str(), peer().mac.c_str(), local().ipv4.c_str(),
                                         peer().ipv4.c_str(), kLocalPort, kUdpPort, payload.data(),
                                         static_cast<unsigned>(payload.size())));
    ASSERT_TRUE(link_->send(datagram));

    pollfd ready{receiver, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, static_cast<int>(kAnswerTimeout.count())), 1) << "the datagram was dropped";
    std::vector<unsigned char> received(kFrameBufferBytes);
    sockaddr_in sender{};
    socklen_t senderSize = sizeof sender;
    const ssize_t got =
        recvfrom(receiver, received.data(), received.size(), 0, reinterpret_cast<sockaddr*>(&sender), &senderSize);
    close(receiver);
    ASSERT_GE(got, 0);
    received.resize(static_cast<std::size_t>(got));
    EXPECT_EQ(received, payload);
    EXPECT_EQ(ntohs(sender.sin_port), kLocalPort);
}

// An ACK to a port nobody listens on draws a reset, which the stack sends only for a segment whose checksum it
// verified; the reset's sequence number is the acknowledgment number that the segment carried.
TEST_F(LiveExchangeTest, TheLinuxStackResetsTheTCPSegmentToAClosedPort) {
    const std::uint32_t acknowledgment = htonl(0x12345678);  // the builder stores it as given
    const std::vector<unsigned char> payload = payloadOf(10);
    Packet segment;
    ASSERT_TRUE(segment.CreateTCPPacket(local().mac.c_str(), peer().mac.c_str(), local().ipv4.c_str(),
                                        peer().ipv4.c_str(), kLocalPort, kClosedTcpPort, payload.data(),
                                        static_cast<unsigned>(payload.size()), htonl(1), acknowledgment));
    ASSERT_TRUE(link_->send(segment));

    const bool reset = link_->awaitFrame([&](Packet& frame) {
        if (!fromPeer(frame) || frame.getIPv4Protocol() != kProtocolTCP || frame.getIPv4SrcPort() != kClosedTcpPort ||
            frame.getIPv4DestPort() != kLocalPort || frame.getSize() <= kTcpFlagsOffset) {
            return false;
        }
        std::uint32_t sequence;
        std::memcpy(&sequence, frame.getData() + kTcpSequenceOffset, sizeof sequence);
        return (frame.getData()[kTcpFlagsOffset] & kTcpRst) != 0 && sequence == acknowledgment &&
               frame.isTCPChecksumValid();
    });
    EXPECT_TRUE(reset) << "no reset from " << peer().ipv4;
}

}  // namespace
