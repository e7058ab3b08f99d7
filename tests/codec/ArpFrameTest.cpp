#include "duzAviv/ArpFrame.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "../wire/GoldenFrames.h"
#include "TableRows.h"

namespace {

using duzAviv::ArpFrame;
using duzAviv::Packet;

std::vector<std::uint8_t> bytesOf(const Packet& frame) {
    return std::vector<std::uint8_t>(frame.getData(), frame.getData() + frame.getSize());
}

Packet golden(const std::uint8_t* bytes, std::size_t size) {
    std::vector<unsigned char> copy(bytes, bytes + size);
    return Packet(copy.data(), static_cast<unsigned int>(copy.size()));
}

Packet request() {
    Packet frame;
    EXPECT_TRUE(ArpFrame::BuildRequest(frame, "02:00:C6:12:00:01", "198.18.0.1", "198.18.0.2"));
    return frame;
}

TEST(ArpFrame, ReplyIsTheLinuxStacksByteForByte) {
    Packet reply;
    ASSERT_TRUE(ArpFrame::BuildReply(reply, "02:00:C6:12:C8:02", "198.18.200.2", "02:00:C6:12:C8:01", "198.18.200.1"));
    EXPECT_EQ(bytesOf(reply), std::vector<std::uint8_t>(std::begin(golden::kArpReply), std::end(golden::kArpReply)));
}

TEST(ArpFrame, RequestIsABroadcastWhoHas) {
    const std::vector<std::uint8_t> expected = {
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x00, 0xc6, 0x12, 0x00, 0x01, 0x08, 0x06,  // Ethernet
        0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01,                                      // Ethernet, IPv4, request
        0x02, 0x00, 0xc6, 0x12, 0x00, 0x01, 0xc6, 0x12, 0x00, 0x01,                          // sender
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc6, 0x12, 0x00, 0x02,                          // target
    };
    EXPECT_EQ(bytesOf(request()), expected);
}

struct MatchRow {
    const char* name;
    std::function<Packet()> frame;
    const char* address;
    bool requestFor;
    bool replyFrom;
    const char* station;  // the MAC a reply must be to
    bool replyTo;
};
void PrintTo(const MatchRow& row, std::ostream* out) { table_rows::printName(row, out); }


class ArpFrameMatch : public ::testing::TestWithParam<MatchRow> {};

TEST_P(ArpFrameMatch, RequestsForAndRepliesFrom) {
    const MatchRow& row = GetParam();
    const Packet frame = row.frame();
    EXPECT_EQ(ArpFrame::IsRequestFor(frame, row.address), row.requestFor);
    EXPECT_EQ(ArpFrame::IsReplyFrom(frame, row.address), row.replyFrom);
    EXPECT_EQ(ArpFrame::IsReplyTo(frame, row.address, row.station), row.replyTo);
}

// The golden reply answers 02:00:C6:12:C8:01; the request is asked by 02:00:C6:12:00:01.
constexpr char kAsker[] = "02:00:C6:12:C8:01";
constexpr char kOtherStation[] = "02:00:C6:12:C8:07";

const MatchRow kMatchRows[] = {
    {"LinuxReplyFromItsSender", [] { return golden(golden::kArpReply, sizeof golden::kArpReply); }, "198.18.200.2",
     false, true, kAsker, true},
    {"LinuxReplyToItsAskerInLowerCase", [] { return golden(golden::kArpReply, sizeof golden::kArpReply); },
     "198.18.200.2", false, true, "02:00:c6:12:c8:01", true},
    {"LinuxReplyNotToAnotherStation", [] { return golden(golden::kArpReply, sizeof golden::kArpReply); },
     "198.18.200.2", false, true, kOtherStation, false},
    {"LinuxReplyNotFromItsTarget", [] { return golden(golden::kArpReply, sizeof golden::kArpReply); },
     "198.18.200.1", false, false, kAsker, false},
    {"RequestForItsTarget", request, "198.18.0.2", true, false, "02:00:C6:12:00:01", false},
    {"RequestNotForItsSender", request, "198.18.0.1", false, false, "02:00:C6:12:00:01", false},
    {"ReplyCutBeforeTheTargetAddress", [] { return golden(golden::kArpReply, 40); }, "198.18.200.2", false, true,
     kAsker, true},
    {"ReplyCutInsideTheTargetMac", [] { return golden(golden::kArpReply, 36); }, "198.18.200.2", false, true, kAsker,
     false},
    {"RequestCutBeforeTheTargetAddress", [] {
         const Packet whole = request();
         return golden(whole.getData(), 40);
     }, "198.18.0.2", false, false, "02:00:C6:12:00:01", false},
    {"IPv4FrameIsNotARP", [] { return golden(golden::kEchoReply, sizeof golden::kEchoReply); }, "198.18.200.2", false,
     false, kAsker, false},
};
INSTANTIATE_TEST_SUITE_P(Rows, ArpFrameMatch, ::testing::ValuesIn(kMatchRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedBuildRow {
    const char* name;
    const char* destination;
    const char* senderMAC;
    const char* senderIPv4;
    const char* targetIPv4;
};
void PrintTo(const RefusedBuildRow& row, std::ostream* out) { table_rows::printName(row, out); }

class ArpFrameBuild : public ::testing::TestWithParam<RefusedBuildRow> {};

// Text that names no address is refused before anything is built: the frame keeps what it held.
TEST_P(ArpFrameBuild, RefusesTextThatNamesNoAddress) {
    const RefusedBuildRow& row = GetParam();
    Packet frame = request();
    const std::vector<std::uint8_t> before = bytesOf(frame);
    EXPECT_FALSE(ArpFrame::Build(frame, ArpFrame::Request, row.destination, row.senderMAC, row.senderIPv4,
                                 "00:00:00:00:00:00", row.targetIPv4));
    EXPECT_EQ(bytesOf(frame), before);
}

const RefusedBuildRow kRefusedBuildRows[] = {
    {"DestinationMacCut", "FF:FF:FF:FF:FF", "02:00:C6:12:00:01", "198.18.0.1", "198.18.0.2"},
    {"SenderMacWithDashes", "FF:FF:FF:FF:FF:FF", "02-00-C6-12-00-01", "198.18.0.1", "198.18.0.2"},
    {"SenderIPv4OutOfRange", "FF:FF:FF:FF:FF:FF", "02:00:C6:12:00:01", "198.18.0.256", "198.18.0.2"},
    {"TargetIPv4Empty", "FF:FF:FF:FF:FF:FF", "02:00:C6:12:00:01", "198.18.0.1", ""},
};
INSTANTIATE_TEST_SUITE_P(Rows, ArpFrameBuild, ::testing::ValuesIn(kRefusedBuildRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
