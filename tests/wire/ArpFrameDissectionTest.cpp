#include <vector>

#include <gtest/gtest.h>

#include "PcapWriter.h"
#include "TempDir.h"
#include "Tshark.h"
#include "duzAviv/ArpFrame.h"

// tshark's reading of the ARP messages the library builds.
namespace {

using duzAviv::ArpFrame;
using duzAviv::Packet;
using testing_support::PcapWriter;
using testing_support::TempDir;
using testing_support::Tshark;

Packet request() {
    Packet frame;
    EXPECT_TRUE(ArpFrame::BuildRequest(frame, "02:00:C6:12:00:01", "198.18.0.1", "198.18.0.2"));
    return frame;
}

TEST(ArpFrame, TsharkReadsTheRequestAndTheReply) {
    std::string reason;
    if (!Tshark::available(&reason)) GTEST_SKIP() << reason;
    TempDir directory;
    const std::string path = directory.file("arp.pcap");
    Packet reply;
    ASSERT_TRUE(ArpFrame::BuildReply(reply, "02:00:C6:12:00:02", "198.18.0.2", "02:00:C6:12:00:01", "198.18.0.1"));
    const Packet asked = request();
    ASSERT_TRUE(PcapWriter::writeFile(path, {PcapWriter::Frame(asked.getData(), asked.getData() + asked.getSize()),
                                             PcapWriter::Frame(reply.getData(), reply.getData() + reply.getSize())}));
    const auto rows = Tshark::fields(path, {"arp.opcode", "eth.dst", "arp.src.hw_mac", "arp.src.proto_ipv4",
                                            "arp.dst.hw_mac", "arp.dst.proto_ipv4", "_ws.expert"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("arp.opcode"), "1");
    EXPECT_EQ(rows[0].at("eth.dst"), "ff:ff:ff:ff:ff:ff");
    EXPECT_EQ(rows[0].at("arp.src.proto_ipv4"), "198.18.0.1");
    EXPECT_EQ(rows[0].at("arp.dst.proto_ipv4"), "198.18.0.2");
    EXPECT_EQ(rows[1].at("arp.opcode"), "2");
    EXPECT_EQ(rows[1].at("eth.dst"), "02:00:c6:12:00:01");
    EXPECT_EQ(rows[1].at("arp.src.hw_mac"), "02:00:c6:12:00:02");
    EXPECT_EQ(rows[1].at("arp.dst.hw_mac"), "02:00:c6:12:00:01");
    EXPECT_EQ(rows[1].at("arp.dst.proto_ipv4"), "198.18.0.1");
    for (const auto& row : rows) EXPECT_EQ(row.at("_ws.expert"), "");
}

}  // namespace
