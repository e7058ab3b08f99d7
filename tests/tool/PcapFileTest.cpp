#include "PcapFile.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "../wire/GoldenFrames.h"
#include "TempDir.h"
#include "ToolError.h"
#include "Tshark.h"

namespace {

using duzaviv::PcapFile;
using testing_support::TempDir;
using testing_support::Tshark;

std::vector<std::uint8_t> contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::uint32_t machineOrder32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

TEST(PcapFile, HeaderAndRecordsAreLaidOutAsLibpcapWritesThem) {
    TempDir directory;
    const std::string path = directory.file("frames.pcap");
    PcapFile file(path, 1518);
    file.write(golden::kArpReply, sizeof golden::kArpReply, 1700000000, 123456);
    file.close();
    const std::vector<std::uint8_t> bytes = contents(path);
    ASSERT_EQ(bytes.size(), 24u + 16u + sizeof golden::kArpReply);
    EXPECT_EQ(machineOrder32(bytes, 0), 0xA1B2C3D4u);
    EXPECT_EQ(machineOrder32(bytes, 4), 2u | (4u << 16));  // version 2.4 as two 16-bit fields
    EXPECT_EQ(machineOrder32(bytes, 16), 1518u);
    EXPECT_EQ(machineOrder32(bytes, 20), 1u);
    EXPECT_EQ(machineOrder32(bytes, 24), 1700000000u);
    EXPECT_EQ(machineOrder32(bytes, 28), 123456u);
    EXPECT_EQ(machineOrder32(bytes, 32), sizeof golden::kArpReply);
    EXPECT_EQ(machineOrder32(bytes, 36), sizeof golden::kArpReply);
    EXPECT_TRUE(std::equal(bytes.begin() + 40, bytes.end(), std::begin(golden::kArpReply)));
}

TEST(PcapFile, TsharkReadsEveryFrameWithItsTimeAndChecksums) {
    std::string reason;
    if (!Tshark::available(&reason)) GTEST_SKIP() << reason;
    TempDir directory;
    const std::string path = directory.file("frames.pcap");
    PcapFile file(path, 1518);
    file.write(golden::kEchoReply, sizeof golden::kEchoReply, 1700000000, 500000);
    file.write(golden::kUdpDatagram, sizeof golden::kUdpDatagram, 1700000001, 7);
    file.close();
    const auto rows = Tshark::fields(path, {"frame.len", "frame.time_epoch", "icmp.checksum.status",
                                            "udp.checksum.status"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("frame.len"), std::to_string(sizeof golden::kEchoReply));
    EXPECT_EQ(rows[0].at("frame.time_epoch").substr(0, 17), "1700000000.500000");
    EXPECT_EQ(rows[0].at("icmp.checksum.status"), Tshark::kGood);
    EXPECT_EQ(rows[1].at("frame.len"), std::to_string(sizeof golden::kUdpDatagram));
    EXPECT_EQ(rows[1].at("frame.time_epoch").substr(0, 17), "1700000001.000007");
    EXPECT_EQ(rows[1].at("udp.checksum.status"), Tshark::kGood);
}

TEST(PcapFile, AFileThatCannotBeCreatedIsAnErrorNamingIt) {
    TempDir directory;
    const std::string path = directory.file("missing-folder/frames.pcap");
    try {
        PcapFile file(path, 1518);
        ADD_FAILURE() << "created " << path;
    } catch (const duzaviv::ToolError& error) {
        EXPECT_NE(std::string(error.what()).find("cannot write '" + path + "'"), std::string::npos) << error.what();
    }
}

}  // namespace
