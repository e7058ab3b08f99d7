#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PcapWriter.h"
#include "TempDir.h"
#include "Tshark.h"

namespace {

using testing_support::PcapWriter;
using testing_support::TempDir;
using testing_support::Tshark;

PcapWriter::Frame ethernetFrame(std::uint8_t last, std::size_t size) {
    PcapWriter::Frame frame(size, 0);
    const std::uint8_t header[] = {0x02, 0, 0, 0, 0, last, 0x02, 0, 0, 0, 0, 0xEE, 0x88, 0xB5};
    std::copy(std::begin(header), std::end(header), frame.begin());
    return frame;
}

TEST(PcapWriterTest, TsharkReadsBackEveryFrameWholeAndInOrder) {
    std::string reason;
    if (!Tshark::available(&reason)) GTEST_SKIP() << reason;
    TempDir dir;
    const std::vector<PcapWriter::Frame> frames = {ethernetFrame(1, 14), ethernetFrame(2, 61),
                                                   ethernetFrame(3, 65549)};
    ASSERT_TRUE(PcapWriter::writeFile(dir.file("frames.pcap"), frames));

    const auto rows = Tshark::fields(dir.file("frames.pcap"), {"frame.len", "frame.cap_len", "eth.dst", "eth.type"});
    ASSERT_EQ(rows.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].at("frame.len"), std::to_string(frames[i].size()));
        EXPECT_EQ(rows[i].at("frame.cap_len"), std::to_string(frames[i].size()));
        EXPECT_EQ(rows[i].at("eth.dst"), "02:00:00:00:00:0" + std::to_string(i + 1));
        EXPECT_EQ(rows[i].at("eth.type"), "0x88b5");
    }
}

}  // namespace
