/*
 * Tests writing and reading of capture files by putting known frames through a writer in a
 * temporary folder and then inspecting the result. Results are checked three ways: against raw
 * bytes at fixed offsets, by reading them back through PcapReader, and by running tshark and
 * capinfos. The parameterized suites take their cases from row tables, and each row's name becomes
 * the test's name. In the read-back tests the writer is closed before the file is altered or
 * opened for reading, because records may sit in the writer's buffer until then.
 */
#include "PcapFile.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "../wire/GoldenFrames.h"
#include "PcapReader.h"
#include "PcapngFile.h"
#include "Process.h"
#include "TempDir.h"
#include "ToolError.h"
#include "Tshark.h"
#include "TableRows.h"

namespace {

using duzaviv::PcapFile;
using duzaviv::PcapReader;
using testing_support::TempDir;
using testing_support::Tshark;

// The 64-bit type makes products such as 1700000000 * kSecondNs come out in 64 bits; that value,
// 1.7e18, would overflow 32-bit arithmetic.
constexpr std::uint64_t kSecondNs = 1000000000;

// Sees only what has reached the file, so calling it while a PcapFile is still open shows what is
// not yet flushed. A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Truncation matters when a shortened copy replaces the original: without it the old tail could
// remain. The stream is flushed and closed when it goes out of scope.
void store(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies with memcpy because an offset into the bytes need not be aligned for a 32-bit read. There
// is no bounds check: the caller must make sure that offset + 4 lies within the vector.
std::uint32_t machineOrder32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

struct LayoutRow {
    const char* name;
    PcapFile::Precision precision;
    std::uint32_t magic;
    std::uint32_t fraction;  // of 1700000000.123456789
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the row type's
// namespace. Without it a failing row would be shown as a dump of its raw bytes.
void PrintTo(const LayoutRow& row, std::ostream* out) { table_rows::printName(row, out); }


class PcapFileLayout : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(PcapFileLayout, HeaderAndRecordsAreLaidOutAsLibpcapWritesThem) {
    const LayoutRow& row = GetParam();
    TempDir directory;
    const std::string path = directory.file("frames.pcap");
    PcapFile file(path, 262144, row.precision);
    // Snapped to 30 of its 42 bytes, as -s 30 keeps it.
    file.write(golden::kArpReply, 30, sizeof golden::kArpReply, 1700000000 * kSecondNs + 123456789);
    file.close();
    const std::vector<std::uint8_t> bytes = contents(path);
    // A 24-byte file header, one 16-byte record header and the 30 kept bytes. This is an ASSERT
    // because the reads below index up to offset 39 without checking.
    ASSERT_EQ(bytes.size(), 24u + 16u + 30u);
    EXPECT_EQ(machineOrder32(bytes, 0), row.magic);
    EXPECT_EQ(machineOrder32(bytes, 4), 2u | (4u << 16));  // version 2.4 as two 16-bit fields
    EXPECT_EQ(machineOrder32(bytes, 16), 262144u);
    EXPECT_EQ(machineOrder32(bytes, 20), 1u);
    EXPECT_EQ(machineOrder32(bytes, 24), 1700000000u);
    // Microseconds are cut off, not rounded: 123456789 ns must give 123456, where rounding would
    // give 123457.
    EXPECT_EQ(machineOrder32(bytes, 28), row.fraction);
    // The captured length comes first and the frame's original length second; they differ here so
    // that swapping them would be noticed.
    EXPECT_EQ(machineOrder32(bytes, 32), 30u);
    EXPECT_EQ(machineOrder32(bytes, 36), sizeof golden::kArpReply);
    EXPECT_TRUE(std::equal(bytes.begin() + 40, bytes.end(), std::begin(golden::kArpReply)));
}

const LayoutRow kLayoutRows[] = {
    {"Microseconds", PcapFile::Precision::Micro, 0xA1B2C3D4, 123456},
    {"Nanoseconds", PcapFile::Precision::Nano, 0xA1B23C4D, 123456789},
};
// The generated names may hold only letters, digits and underscores and must be unique within the
// suite, which the row names have to respect.
INSTANTIATE_TEST_SUITE_P(Rows, PcapFileLayout, ::testing::ValuesIn(kLayoutRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PcapFile, RecordsReachTheFileOnlyWhenFlushed) {
    TempDir directory;
    const std::string path = directory.file("frames.pcap");
    PcapFile file(path, 262144, PcapFile::Precision::Micro);
    // The file header is already on disk before any record is written, so even a capture without
    // frames leaves a recognizable file.
    EXPECT_EQ(contents(path).size(), 24u);
    file.write(golden::kEchoReply, sizeof golden::kEchoReply, sizeof golden::kEchoReply, kSecondNs);
    EXPECT_TRUE(file.pending());
    EXPECT_EQ(contents(path).size(), 24u);
    file.flush();
    EXPECT_FALSE(file.pending());
    EXPECT_EQ(contents(path).size(), 24u + 16u + sizeof golden::kEchoReply);
    file.close();
}

TEST(PcapFile, AFullBufferGoesOutByItselfAndNothingIsLost) {
    TempDir directory;
    const std::string path = directory.file("frames.pcap");
    // The division comes first, then the tripling, so the frame bytes alone come to nearly three
    // buffers and the record headers add 16 bytes each. The buffer must therefore fill up before
    // close.
    const std::size_t records = PcapFile::kBufferSize / sizeof golden::kEchoReply * 3;
    {
        PcapFile file(path, 262144, PcapFile::Precision::Micro);
        for (std::size_t i = 0; i < records; ++i) {
            // Each record gets its own whole second, so the read loop can detect a lost, repeated
            // or reordered record by its time. Whole seconds also pass through microsecond
            // precision unchanged.
            file.write(golden::kEchoReply, sizeof golden::kEchoReply, sizeof golden::kEchoReply, i * kSecondNs);
        }
        // Checked before close and with no flush call, so these bytes can only have come from the
        // writer emptying its buffer by itself.
        EXPECT_GT(contents(path).size(), PcapFile::kBufferSize);
        file.close();
    }
    PcapReader reader(path);
    PcapReader::Record record;
    std::size_t read = 0;
    while (reader.next(&record)) {
        EXPECT_EQ(record.timeNs, read * kSecondNs);
        ++read;
    }
    EXPECT_EQ(read, records);
}

TEST(PcapFile, TsharkReadsEveryFrameWithItsTimeAndChecksums) {
    std::string reason;
    if (!Tshark::available(&reason)) GTEST_SKIP() << reason;
    TempDir directory;
    const std::string path = directory.file("frames.pcap");
    PcapFile file(path, 1518, PcapFile::Precision::Nano);
    // The odd nanosecond at the end needs nanosecond precision to survive, and the 7 ns of the
    // next frame checks that the fraction keeps its leading zeros: .000000007.
    file.write(golden::kEchoReply, sizeof golden::kEchoReply, sizeof golden::kEchoReply,
               1700000000 * kSecondNs + 500000001);
    file.write(golden::kUdpDatagram, sizeof golden::kUdpDatagram, sizeof golden::kUdpDatagram,
               1700000001 * kSecondNs + 7);
    file.close();
    const auto rows = Tshark::fields(path, {"frame.len", "frame.time_epoch", "icmp.checksum.status",
                                            "udp.checksum.status"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("frame.len"), std::to_string(sizeof golden::kEchoReply));
    EXPECT_EQ(rows[0].at("frame.time_epoch"), "1700000000.500000001");
    EXPECT_EQ(rows[0].at("icmp.checksum.status"), Tshark::kGood);
    EXPECT_EQ(rows[1].at("frame.len"), std::to_string(sizeof golden::kUdpDatagram));
    EXPECT_EQ(rows[1].at("frame.time_epoch"), "1700000001.000000007");
    EXPECT_EQ(rows[1].at("udp.checksum.status"), Tshark::kGood);
}

TEST(PcapFile, AFileThatCannotBeCreatedIsAnErrorNamingIt) {
    TempDir directory;
    const std::string path = directory.file("missing-folder/frames.pcap");
    try {
        // The parent folder does not exist, so the constructor itself has to throw. The failure
        // line below is reached only if it did not.
        PcapFile file(path, 1518, PcapFile::Precision::Micro);
        ADD_FAILURE() << "created " << path;
    } catch (const duzaviv::ToolError& error) {
        EXPECT_NE(std::string(error.what()).find("cannot write '" + path + "'"), std::string::npos) << error.what();
    }
}

// Reverses the four bytes: 0xA1B2C3D4 becomes 0xD4C3B2A1. Applying it twice gives back the
// original value.
std::uint32_t swapped(std::uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

// The same two records written by a machine of the other byte order: every 32-bit field turned around.
std::vector<std::uint8_t> otherByteOrder(const std::vector<std::uint8_t>& file) {
    std::vector<std::uint8_t> result = file;
    auto turn = [&result](std::size_t offset) {
        std::uint32_t value = machineOrder32(result, offset);
        value = swapped(value);
        std::memcpy(result.data() + offset, &value, sizeof value);
    };
    // Offset 4 is left out because it holds the version, which is not a single 32-bit field.
    for (std::size_t offset : {0, 8, 12, 16, 20}) turn(offset);
    // The version's two 16-bit halves turn around each on its own.
    std::swap(result[4], result[5]);
    std::swap(result[6], result[7]);
    std::size_t at = 24;
    while (at + 16 <= result.size()) {
        // The length has to be read before the header is turned. Afterwards a captured length of
        // 20 would read as 0x14000000, or 335544320, and the step would jump past the end, leaving
        // later records unturned.
        const std::uint32_t captured = machineOrder32(result, at + 8);
        // Only the four header words are turned; frame bytes have no machine order and stay as
        // they are.
        for (std::size_t field = 0; field < 16; field += 4) turn(at + field);
        at += 16 + captured;
    }
    return result;
}

struct ReadRow {
    const char* name;
    PcapFile::Precision precision;
    bool otherOrder;
};
void PrintTo(const ReadRow& row, std::ostream* out) { table_rows::printName(row, out); }


class PcapReaderRoundTrip : public ::testing::TestWithParam<ReadRow> {};

TEST_P(PcapReaderRoundTrip, GivesBackEveryRecordWithItsTime) {
    const ReadRow& row = GetParam();
    TempDir directory;
    const std::string path = directory.file("frames.pcap");
    {
        PcapFile file(path, 262144, row.precision);
        // The largest possible fraction shows the truncation: in a microsecond file 999999999 ns
        // comes back as 999999000, without carrying into the next second.
        file.write(golden::kEchoReply, sizeof golden::kEchoReply, sizeof golden::kEchoReply, 1700000000 * kSecondNs + 999999999);
        // 1000 ns is exactly one microsecond, so this time is the same in both precisions. Keeping
        // just 20 bytes makes the captured length differ from the original one.
        file.write(golden::kArpReply, 20, sizeof golden::kArpReply, 1700000001 * kSecondNs + 1000);
        file.close();
    }
    if (row.otherOrder) store(path, otherByteOrder(contents(path)));
    PcapReader reader(path);
    EXPECT_EQ(reader.snapLength(), 262144u);
    // The precision is not passed to the reader, so it has to be recognized from the file, in
    // either byte order.
    EXPECT_EQ(reader.nanoseconds(), row.precision == PcapFile::Precision::Nano);
    PcapReader::Record record;
    ASSERT_TRUE(reader.next(&record));
    EXPECT_EQ(record.captured, sizeof golden::kEchoReply);
    EXPECT_EQ(record.length, sizeof golden::kEchoReply);
    EXPECT_TRUE(std::equal(record.data, record.data + record.captured, std::begin(golden::kEchoReply)));
    EXPECT_EQ(record.timeNs, 1700000000 * kSecondNs +
                                 (row.precision == PcapFile::Precision::Nano ? 999999999 : 999999000));
    ASSERT_TRUE(reader.next(&record));
    EXPECT_EQ(record.captured, 20u);
    EXPECT_EQ(record.length, sizeof golden::kArpReply);
    EXPECT_EQ(record.timeNs, 1700000001 * kSecondNs + 1000);
    EXPECT_FALSE(reader.next(&record));
}

const ReadRow kReadRows[] = {
    {"Microseconds", PcapFile::Precision::Micro, false},
    {"Nanoseconds", PcapFile::Precision::Nano, false},
    {"MicrosecondsOtherByteOrder", PcapFile::Precision::Micro, true},
    {"NanosecondsOtherByteOrder", PcapFile::Precision::Nano, true},
};
INSTANTIATE_TEST_SUITE_P(Rows, PcapReaderRoundTrip, ::testing::ValuesIn(kReadRows),
                         [](const auto& info) { return std::string(info.param.name); });

// One way to spoil a valid one-record file: damage edits the bytes in place and may change their
// number. The message is the exact text expected after the quoted path, not a fragment to search
// for.
struct DamageRow {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* message;
};
void PrintTo(const DamageRow& row, std::ostream* out) { table_rows::printName(row, out); }


class PcapReaderDamage : public ::testing::TestWithParam<DamageRow> {};

TEST_P(PcapReaderDamage, IsOneMessageNamingTheFile) {
    TempDir directory;
    const std::string path = directory.file("frames.pcap");
    {
        PcapFile file(path, 262144, PcapFile::Precision::Micro);
        file.write(golden::kEchoReply, sizeof golden::kEchoReply, sizeof golden::kEchoReply, kSecondNs);
        file.close();
    }
    std::vector<std::uint8_t> bytes = contents(path);
    GetParam().damage(bytes);
    store(path, bytes);
    try {
        // Construction and reading share one try block, since damage to the file header and damage
        // to a record may surface at different steps. The loop drains the file because no record's
        // contents matter here.
        PcapReader reader(path);
        PcapReader::Record record;
        while (reader.next(&record)) {
        }
        ADD_FAILURE() << "read to the end";
    } catch (const duzaviv::ToolError& error) {
        EXPECT_EQ(std::string(error.what()), "'" + path + "' " + GetParam().message);
    }
}

// Records count from 1 in the messages. Resizing to 30 leaves 6 of the 16 record header bytes, and
// pop_back removes a single frame byte. Offset 34 is the third byte of the captured length, which
// begins at 24 + 8; setting it to 0x40 adds 0x40 << 16 = 4194304 to the frame's 74 bytes, giving
// 4194378.
const DamageRow kDamageRows[] = {
    {"Empty", [](std::vector<std::uint8_t>& b) { b.clear(); }, "has no pcap file header"},
    {"NotPcap", [](std::vector<std::uint8_t>& b) { b[0] ^= 0xFF; }, "is not a pcap file"},
    {"CutInRecordHeader", [](std::vector<std::uint8_t>& b) { b.resize(30); }, "is cut short in the header of record 1"},
    {"CutInFrame", [](std::vector<std::uint8_t>& b) { b.pop_back(); }, "is cut short in record 1"},
    {"HugeRecord", [](std::vector<std::uint8_t>& b) { b[34] = 0x40; }, "has a record of 4194378 bytes (record 1)"},
};
INSTANTIATE_TEST_SUITE_P(Rows, PcapReaderDamage, ::testing::ValuesIn(kDamageRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The interface statistics block's 64-bit options, by code, read from the file's bytes as the format lays them out.
std::map<std::uint16_t, std::uint64_t> statisticsOptions(const std::vector<std::uint8_t>& file) {
    std::map<std::uint16_t, std::uint64_t> options;
    std::size_t at = 0;
    // The smallest pcapng block is 12 bytes: type, total length, and the total length repeated at
    // the end.
    while (at + 12 <= file.size()) {
        const std::uint32_t type = machineOrder32(file, at);
        const std::uint32_t total = machineOrder32(file, at + 4);
        // A total below 12 cannot be a block, and a total of 0 would keep the loop in place
        // forever. A block running past the end stops the walk, keeping the options found so far.
        if (total < 12 || at + total > file.size()) break;
        if (type == 5) {
            // Options start after 8 bytes of type and length, 4 of interface number and 8 of
            // timestamp. The last 4 bytes of the block are the repeated length and hold no option.
            for (std::size_t option = at + 20; option + 4 <= at + total - 4;) {
                std::uint16_t code = 0;
                std::uint16_t length = 0;
                std::memcpy(&code, file.data() + option, 2);
                std::memcpy(&length, file.data() + option + 2, 2);
                // Code 0 marks the end of the options.
                if (code == 0) break;
                std::uint64_t value = 0;
                // An option of another length is still entered, with the value 0, so its presence
                // can be tested. A code that occurs again replaces the earlier value.
                if (length == 8) std::memcpy(&value, file.data() + option + 4, 8);
                options[code] = value;
                // Values are padded to a multiple of 4, though the stored length leaves the
                // padding out: a length of 5 advances by 4 + 8 bytes, a length of 8 by 4 + 8 as
                // well.
                option += 4 + ((length + 3u) & ~3u);
            }
        }
        at += total;
    }
    return options;
}

TEST(PcapngFile, TsharkAndCapinfosReadEveryFrameAndTheStatistics) {
    std::string reason;
    if (!Tshark::available(&reason)) GTEST_SKIP() << reason;
    TempDir directory;
    const std::string path = directory.file("frames.pcapng");
    const std::uint64_t start = 1700000000 * kSecondNs;
    {
        duzaviv::PcapngFile file(path, 1518, "veth-c27", start);
        file.write(golden::kEchoReply, sizeof golden::kEchoReply, sizeof golden::kEchoReply, start + 500000001);
        file.write(golden::kUdpDatagram, 30, sizeof golden::kUdpDatagram, start + kSecondNs + 7);
        duzaviv::CaptureFileWriter::Statistics statistics;
        // Marks the two counts as real, so that they are written as options 4 and 5; the next test
        // covers the case without counts.
        statistics.known = true;
        statistics.received = 12;
        statistics.dropped = 3;
        file.close(statistics);
    }
    const auto rows = Tshark::fields(path, {"frame.len", "frame.cap_len", "frame.time_epoch", "frame.interface_name",
                                            "icmp.checksum.status"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("frame.len"), std::to_string(sizeof golden::kEchoReply));
    EXPECT_EQ(rows[0].at("frame.time_epoch"), "1700000000.500000001");
    EXPECT_EQ(rows[0].at("frame.interface_name"), "veth-c27");
    EXPECT_EQ(rows[0].at("icmp.checksum.status"), Tshark::kGood);
    EXPECT_EQ(rows[1].at("frame.len"), std::to_string(sizeof golden::kUdpDatagram));
    EXPECT_EQ(rows[1].at("frame.cap_len"), "30");
    EXPECT_EQ(rows[1].at("frame.time_epoch"), "1700000001.000000007");

    const testing_support::ProcessResult info =
        testing_support::Process::run({"capinfos", path}, std::chrono::milliseconds(30000));
    ASSERT_TRUE(info.ok()) << info.describe();
    // These are pieces of capinfos output, compared literally, so the run of spaces in the packet
    // count matters. The 9 is the number of decimal places in a second.
    for (const char* line : {"Capture application: duzaviv", "Number of packets:   2", "Capture length = 1518",
                             "Time precision = nanoseconds (9)", "Number of stat entries = 1"}) {
        EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
    }
    // The statistics are read from the bytes to check the exact option values. Each lookup tests
    // count first, because at() would throw on an absent option; the 0 used instead fails the
    // comparison. The two halves of the start time are exchanged because a plain 64-bit copy on a
    // little-endian machine puts the first stored word in the low half.
    const std::map<std::uint16_t, std::uint64_t> statistics = statisticsOptions(contents(path));
    EXPECT_EQ(statistics.count(4) ? statistics.at(4) : 0, 12u);  // received
    EXPECT_EQ(statistics.count(5) ? statistics.at(5) : 0, 3u);   // dropped
    // The start time option: its high half first.
    EXPECT_EQ(statistics.count(2) ? (statistics.at(2) << 32 | statistics.at(2) >> 32) : 0, start);

    // The same reader class takes pcapng as well as pcap; nothing here tells it which format the
    // file has.
    PcapReader reader(path);
    PcapReader::Record record;
    ASSERT_TRUE(reader.next(&record));
    EXPECT_EQ(record.timeNs, start + 500000001);
    EXPECT_TRUE(std::equal(record.data, record.data + record.captured, std::begin(golden::kEchoReply)));
    ASSERT_TRUE(reader.next(&record));
    EXPECT_EQ(record.captured, 30u);
    EXPECT_FALSE(reader.next(&record));
}

TEST(PcapngFile, WithoutCountsTheStatisticsHoldOnlyTheTimes) {
    TempDir directory;
    const std::string path = directory.file("frames.pcapng");
    {
        duzaviv::PcapngFile file(path, 1518, "", kSecondNs);
        // Default-constructed statistics stand for counts that were not obtained. Presence is
        // checked instead of value, since a written 0 would claim that nothing was received or
        // dropped, while an absent option makes no claim.
        file.close(duzaviv::CaptureFileWriter::Statistics());
    }
    const std::map<std::uint16_t, std::uint64_t> statistics = statisticsOptions(contents(path));
    EXPECT_EQ(statistics.count(2), 1u);
    EXPECT_EQ(statistics.count(3), 1u);
    EXPECT_EQ(statistics.count(4), 0u);
    EXPECT_EQ(statistics.count(5), 0u);
}

}  // namespace
