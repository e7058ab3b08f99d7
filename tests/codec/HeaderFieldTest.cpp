#include <gtest/gtest.h>

#include <vector>

#include "duzAviv/Packet.h"

namespace {

constexpr unsigned int kTimeToLiveOffset = 14 + 8;
constexpr unsigned int kIdentificationOffset = 14 + 4;
constexpr unsigned int kTypeOfServiceOffset = 14 + 1;
constexpr unsigned int kFlagsOffset = 14 + 6;
constexpr unsigned char kDontFragment = 0x40;

duzAviv::Packet echoRequest() {
    duzAviv::Packet packet;
    const std::vector<unsigned char> data(8, 0x61);
    EXPECT_TRUE(packet.CreateICMPEchoRequest("02:00:C6:12:00:01", "02:00:C6:12:00:02", "198.18.0.1", "198.18.0.2", 7,
                                             1, data.data(), static_cast<unsigned int>(data.size())));
    return packet;
}

TEST(HeaderFields, TimeToLiveAndIdentificationAreRewrittenWithTheirChecksum) {
    struct Row {
        unsigned char timeToLive;
        unsigned short identification;
    };
    for (const Row& row : {Row{0, 0}, Row{1, 1}, Row{64, 0x1234}, Row{255, 0xFFFF}}) {
        SCOPED_TRACE(int(row.timeToLive));
        duzAviv::Packet packet = echoRequest();
        ASSERT_TRUE(packet.setIPv4TimeToLive(row.timeToLive));
        ASSERT_TRUE(packet.setIPv4Identification(row.identification));
        EXPECT_EQ(packet.getIPv4TimeToLive(), row.timeToLive);
        EXPECT_EQ(packet.getData()[kTimeToLiveOffset], row.timeToLive);
        EXPECT_EQ(packet.getData()[kIdentificationOffset], row.identification >> 8);
        EXPECT_EQ(packet.getData()[kIdentificationOffset + 1], row.identification & 0xFF);
        EXPECT_TRUE(packet.isIPv4ChecksumValid());
    }
}

TEST(HeaderFields, TypeOfServiceAndDontFragmentAreRewrittenWithTheirChecksum) {
    struct Row {
        unsigned char typeOfService;
        bool dontFragment;
    };
    for (const Row& row : {Row{0, true}, Row{0x10, false}, Row{0xB8, true}, Row{0xFF, false}}) {
        SCOPED_TRACE(int(row.typeOfService));
        duzAviv::Packet packet = echoRequest();
        const unsigned char fragmentBits = packet.getData()[kFlagsOffset] & ~kDontFragment;
        ASSERT_TRUE(packet.setIPv4TypeOfService(row.typeOfService));
        ASSERT_TRUE(packet.setIPv4DontFragment(row.dontFragment));
        EXPECT_EQ(packet.getData()[kTypeOfServiceOffset], row.typeOfService);
        EXPECT_EQ((packet.getData()[kFlagsOffset] & kDontFragment) != 0, row.dontFragment);
        EXPECT_EQ(packet.getData()[kFlagsOffset] & ~kDontFragment, fragmentBits);
        EXPECT_TRUE(packet.isIPv4ChecksumValid());
    }
}

TEST(HeaderFields, TheBuildersDefaultStays) {
    EXPECT_EQ(echoRequest().getIPv4TimeToLive(), 128);
}

TEST(HeaderFields, WithoutAWholeIPv4HeaderNothingChanges) {
    duzAviv::Packet arp;
    const std::vector<unsigned char> payload(28, 0);
    ASSERT_TRUE(arp.CreateEthFrame("02:00:C6:12:00:01", "FF:FF:FF:FF:FF:FF", 0x0806, payload.data(), 28));
    const std::vector<unsigned char> before(arp.getData(), arp.getData() + arp.getSize());
    EXPECT_FALSE(arp.setIPv4TimeToLive(1));
    EXPECT_FALSE(arp.setIPv4Identification(1));
    EXPECT_FALSE(arp.setIPv4TypeOfService(1));
    EXPECT_FALSE(arp.setIPv4DontFragment(true));
    EXPECT_EQ(arp.getIPv4TimeToLive(), 0);
    EXPECT_EQ(std::vector<unsigned char>(arp.getData(), arp.getData() + arp.getSize()), before);

    // An IPv4 header that claims options the frame does not hold.
    duzAviv::Packet cut = echoRequest();
    cut.getData()[14] = 0x4F;
    duzAviv::Packet truncated(cut.getData(), 14 + 24);
    EXPECT_FALSE(truncated.setIPv4TimeToLive(1));
    EXPECT_EQ(truncated.getIPv4TimeToLive(), 128);
}

}  // namespace
