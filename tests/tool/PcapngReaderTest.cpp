// The pcapng reader beside tshark: files tshark and editcap wrote, and files built here with what those tools rarely
// write (the other byte order, several sections, other time resolutions, simple and older packet blocks, other
// link types), each read by both; damaged files, each reported in one line that names the block and its place.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../wire/GoldenFrames.h"
#include "MixedFrames.h"
#include "PcapReader.h"
#include "PcapngFile.h"
#include "PcapngBuilder.h"
#include "Process.h"
#include "TempDir.h"
#include "ToolError.h"
#include "Tshark.h"
#include "TableRows.h"

namespace {

using duzaviv::PcapReader;
using testing_support::Process;
using testing_support::ProcessResult;
using testing_support::TempDir;
using testing_support::Tshark;
using tool_testing::Frame;
using tool_testing::PcapngBuilder;

// The nine decimals are all different and none is zero, so a time cut to microseconds or
// milliseconds shows in the comparison.
constexpr std::uint64_t kBaseNs = 1700000000123456789ull;
// A millisecond and a nanosecond, so adding it changes the ninth decimal as well as the third.
constexpr std::uint64_t kStepNs = 1000001;
constexpr std::uint16_t kLinkTypeEthernet = 1;
constexpr std::uint16_t kLinkTypeRawIP = 101;

// The size has to come from sizeof on the array itself; on a pointer it would give only the size
// of the pointer.
Frame golden(const std::uint8_t* bytes, std::size_t size) { return Frame(bytes, bytes + size); }
// Has to stand above kRawEcho, which is cut from it while the file's constants are initialised
// from top to bottom.
const Frame kEcho = golden(golden::kEchoReply, sizeof golden::kEchoReply);
const Frame kArp = golden(golden::kArpReply, sizeof golden::kArpReply);
const Frame kUdp = golden(golden::kUdpDatagram, sizeof golden::kUdpDatagram);
// The IPv4 packet of the echo reply, as a raw-IP interface holds it.
const Frame kRawEcho(kEcho.begin() + 14, kEcho.end());

// Seconds, a point and nine decimals padded with zeros, the form tshark gives, so times can be
// compared as text: 5 becomes "0.000000005". The largest 64-bit count takes 21 characters, which
// fits the buffer.
std::string timeText(std::uint64_t timeNs) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%09llu", static_cast<unsigned long long>(timeNs / 1000000000),
                  static_cast<unsigned long long>(timeNs % 1000000000));
    return text;
}

// One frame as either reader tells it. Time and lengths are kept as text so that tshark's fields
// can be compared without parsing them.
struct ReadFrame {
    std::string time;
    std::string captured;
    std::string length;
    Frame bytes;
    char direction;  // '1' inbound, '2' outbound, '0' neither told
};

// tshark's frame.packet_flags_direction ("0x00000002", empty without flags) as a ReadFrame tells it.
char directionOf(const std::string& field) {
    // Handled first because stoul throws on a text without digits.
    if (field.empty()) return '0';
    const unsigned long direction = std::stoul(field, nullptr, 16);
    // Only 1 and 2 become their digits; 3, with both bits set, ends as '0' just as 0 does.
    return direction == 1 || direction == 2 ? static_cast<char>('0' + direction) : '0';
}

// Reads the whole file with PcapReader into the same form as tsharkReading. The frames own copies
// of their bytes, and an error the reader throws passes through to the test. The skipped count is
// taken after the loop, when the reader has gone through the file.
std::vector<ReadFrame> ourReading(const std::string& path, unsigned long long* skipped) {
    PcapReader reader(path);
    std::vector<ReadFrame> frames;
    PcapReader::Record record;
    while (reader.next(&record)) {
        // The cast relies on the direction's enumerators being numbered 0 for unknown, 1 for
        // inbound and 2 for outbound, the digits directionOf gives.
        frames.push_back({timeText(record.timeNs), std::to_string(record.captured), std::to_string(record.length),
                          Frame(record.data, record.data + record.captured),
                          static_cast<char>('0' + static_cast<int>(record.direction))});
    }
    *skipped = reader.skippedFrames();
    return frames;
}

// tshark's frames of Ethernet interfaces, and the count of the others. tshark shows a custom block as a record of
// no interface, and a simple packet block's frame without a time, where the reader gives 0.
std::vector<ReadFrame> tsharkReading(const std::string& path, unsigned long long* others) {
    const auto rows = Tshark::fields(
        path, {"frame.time_epoch", "frame.cap_len", "frame.len", "frame.protocols", "frame.interface_id",
               "frame.packet_flags_direction"});
    const std::vector<Frame> bytes = tool_testing::tsharkBytes(path);
    // Fields and bytes come as two lists and are matched by position. This check does not stop the
    // function, so the loop below is also bounded by the shorter list.
    EXPECT_EQ(rows.size(), bytes.size());
    std::vector<ReadFrame> frames;
    *others = 0;
    for (std::size_t i = 0; i < rows.size() && i < bytes.size(); ++i) {
        // Left out without being counted, but its place in both lists is still used up, so later
        // rows keep their own bytes.
        if (rows[i].at("frame.interface_id").empty()) continue;
        // rfind from position 0 tests only the start: "eth:ethertype:ip" is kept, while a raw-IP
        // frame, whose protocols do not begin with eth, is counted as another.
        if (rows[i].at("frame.protocols").rfind("eth", 0) != 0) {
            ++*others;
            continue;
        }
        const std::string time = rows[i].at("frame.time_epoch");
        frames.push_back({time.empty() ? timeText(0) : time, rows[i].at("frame.cap_len"), rows[i].at("frame.len"),
                          bytes[i], directionOf(rows[i].at("frame.packet_flags_direction"))});
    }
    return frames;
}

// One way of making a file and what tshark must find in it. The counts are held against tshark's
// reading, so a row whose file came out wrong fails instead of passing with two equally empty
// readings.
struct AgreementRow {
    const char* name;
    // Writes the file to path, by a tool or built here; false when that failed.
    std::function<bool(const TempDir&, const std::string& path)> make;
    std::size_t frames;  // of Ethernet interfaces
    unsigned long long others;
    // Each frame's direction as ReadFrame tells it; empty: none told.
    std::string directions = "";
};
// GoogleTest finds this through the row's namespace and shows a parameter as printName writes it,
// in place of a dump of its bytes.
void PrintTo(const AgreementRow& row, std::ostream* out) { table_rows::printName(row, out); }


class PcapngAgreesWithTshark : public ::testing::TestWithParam<AgreementRow> {};

// Has both readers go through one file. tshark's reading is held against the row's own counts and
// the reader's against tshark's, so a failure tells which of the two moved.
TEST_P(PcapngAgreesWithTshark, FrameByFrameToTheNanosecond) {
    std::string reason;
    if (!Tshark::available(&reason)) GTEST_SKIP() << reason;
    TempDir directory;
    const std::string path = directory.file("frames.pcapng");
    ASSERT_TRUE(GetParam().make(directory, path));
    unsigned long long theirOthers = 0;
    unsigned long long ourSkipped = 0;
    const std::vector<ReadFrame> expected = tsharkReading(path, &theirOthers);
    const std::vector<ReadFrame> got = ourReading(path, &ourSkipped);
    EXPECT_EQ(expected.size(), GetParam().frames);
    EXPECT_EQ(theirOthers, GetParam().others);
    EXPECT_EQ(ourSkipped, theirOthers);
    // Fatal, unlike the counts above, as the loop indexes both lists with one bound.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].time, expected[i].time) << "frame " << i;
        EXPECT_EQ(got[i].captured, expected[i].captured) << "frame " << i;
        EXPECT_EQ(got[i].length, expected[i].length) << "frame " << i;
        EXPECT_EQ(got[i].bytes, expected[i].bytes) << "frame " << i;
        EXPECT_EQ(got[i].direction, expected[i].direction) << "frame " << i;
    }
    // An empty text stands for one '0' a frame, so rows without directions still require tshark to
    // tell none.
    const std::string directions =
        GetParam().directions.empty() ? std::string(expected.size(), '0') : GetParam().directions;
    // Built from tshark's side; the loop above has already tied the reader's directions to it.
    std::string told;
    for (const ReadFrame& frame : expected) told += frame.direction;
    EXPECT_EQ(told, directions) << "the directions tshark reads";
}

std::vector<tool_testing::MixedFrame> mixed() { return tool_testing::mixedFrames(); }

// Reports a failed run here, where its description is at hand, and returns false so that the
// test's ASSERT_TRUE ends it before the file is read.
bool byTool(const std::vector<std::string>& argv) {
    const ProcessResult result = Process::run(argv, Tshark::kTimeout);
    EXPECT_TRUE(result.ok()) << result.describe();
    return result.ok();
}

bool tsharkCopy(const TempDir& directory, const std::string& path, bool nanoseconds) {
    const std::string pcap = directory.file("mixed.pcap");
    tool_testing::writeMixedPcap(pcap, mixed(), kBaseNs, nanoseconds, kStepNs);
    return byTool({"tshark", "-r", pcap, "-F", "pcapng", "-w", path});
}

bool editcapCopy(const TempDir& directory, const std::string& path) {
    const std::string pcap = directory.file("mixed.pcap");
    tool_testing::writeMixedPcap(pcap, mixed(), kBaseNs, true, kStepNs);
    // -s 60 cuts longer frames to 60 bytes but keeps their original length, so captured and length
    // differ for them.
    return byTool({"editcap", "-F", "pcapng", "-s", "60", pcap, path});
}

// Two sections of opposite byte orders, each with its own interfaces; blocks no frame is in between.
bool severalSections(bool firstBigEndian, const std::string& path) {
    // Interface ids start again at 0 in each section: id 0 is Ethernet in the first and raw IP in
    // the second, so that one frame is the row's "other" and the remaining four are Ethernet. The
    // offset of -100 seconds turns 1700000000123 ms into 1699999900.123. The last frame holds 40
    // bytes of a longer one, and the five bytes of the 0x00000BAD block are padded to eight by the
    // builder.
    PcapngBuilder file;
    file.section(firstBigEndian)
        .interface(kLinkTypeEthernet, 262144, 9)
        .otherBlock(4, {0, 0, 0, 0})  // an empty name resolution block
        .enhancedPacket(0, kBaseNs, kEcho)
        .enhancedPacket(0, kBaseNs + 1, kArp, 0, true)
        .statistics(0, 2, 0)
        .section(!firstBigEndian)
        .interface(kLinkTypeRawIP, 65535)
        .interface(kLinkTypeEthernet, 65535, 3, -100, true)
        .enhancedPacket(0, 1700000000123456ull, kRawEcho)
        .enhancedPacket(1, 1700000000123ull, kUdp)
        .otherBlock(0x00000BAD, {0x00, 0x00, 0x7E, 0xD9, 'x'})
        .enhancedPacket(1, 1700000000124ull, golden(kUdp.data(), 40), static_cast<std::uint32_t>(kUdp.size()));
    return file.store(path);
}

bool resolution(int tsresol, std::uint64_t timestamp, const std::string& path) {
    // The timestamps are raw counts in units of tsresol. The second lies 12345 units further on,
    // which is 12.345 s in milliseconds; with a count at the 64-bit limit the sum wraps round. A
    // snapshot length of 0 sets no limit.
    PcapngBuilder file;
    file.section(false).interface(kLinkTypeEthernet, 0, tsresol).enhancedPacket(0, timestamp, kEcho)
        .enhancedPacket(0, timestamp + 12345, kUdp);
    return file.store(path);
}

// A simple packet block belongs to the section's first interface and keeps what its snapshot length keeps.
bool simpleAndOlderBlocks(const std::string& path) {
    // A simple packet block holds no captured length, so a reader takes the smaller of the
    // original length and the snapshot length; the 50 bytes handed over must therefore match the
    // interface's 50. The third frame is cut too, but obsoletePacket writes its 50 bytes as both
    // lengths.
    PcapngBuilder file;
    file.section(true)
        .interface(kLinkTypeEthernet, 50)
        .simplePacket(golden(kUdp.data(), 50), static_cast<std::uint32_t>(kUdp.size()))
        .simplePacket(kArp)
        .obsoletePacket(0, 1700000000654321ull, golden(kEcho.data(), 50));
    return file.store(path);
}

// The packets' flags in both byte orders: the direction in their two low bits beside other bits, both bits (no
// direction), none, and no flags at all.
bool flaggedPackets(const std::string& path) {
    // The row expects "121000": flags 1 and 2 give their own digits, 5 is 1 beside a higher bit, 3
    // has both bits, 0 has neither, and the last packet carries no flags option.
    PcapngBuilder file;
    file.section(true)
        .interface(kLinkTypeEthernet, 0, 9)
        .flaggedPacket(0, kBaseNs, kEcho, 0x00000001)
        .flaggedPacket(0, kBaseNs + 1, kArp, 0x00000002)
        .section(false)
        .interface(kLinkTypeEthernet, 0, 9)
        .flaggedPacket(0, kBaseNs + 2, kUdp, 0x00000005)
        .flaggedPacket(0, kBaseNs + 3, kEcho, 0x00000003)
        .flaggedPacket(0, kBaseNs + 4, kArp, 0x00000000)
        .enhancedPacket(0, kBaseNs + 5, kUdp);
    return file.store(path);
}

// What a capture writes: each frame's direction where it knows it.
bool ourFile(const std::string& path) {
    using duzaviv::CaptureDirection;
    // Written by PcapngFile and not by the builder, so this row holds the writer against tshark
    // and the reader at once.
    duzaviv::PcapngFile file(path, 262144, "veth0", kBaseNs);
    file.write(kEcho.data(), static_cast<std::uint32_t>(kEcho.size()), static_cast<std::uint32_t>(kEcho.size()),
               kBaseNs, CaptureDirection::Inbound);
    // A frame whose length is no multiple of 4, so the flags follow padding.
    file.write(kArp.data(), 41, static_cast<std::uint32_t>(kArp.size()), kBaseNs + 1, CaptureDirection::Outbound);
    file.write(kUdp.data(), static_cast<std::uint32_t>(kUdp.size()), static_cast<std::uint32_t>(kUdp.size()),
               kBaseNs + 2, CaptureDirection::Unknown);
    // Leaves the direction to the parameter's default, which has to read as untold like the
    // Unknown before it: the row expects "1200".
    file.write(kUdp.data(), static_cast<std::uint32_t>(kUdp.size()), static_cast<std::uint32_t>(kUdp.size()),
               kBaseNs + 3);
    file.close(duzaviv::CaptureFileWriter::Statistics());
    return true;
}

// Rows made from the mixed frames take their count from mixed().size(), so they follow a change of
// that list. In PowerOfTwoSeconds the byte 0x80 | 20 means units of 2^-20 s: 524288 of them are
// half a second, so the first time is 1700000000.5, and the second, 12345 units later, ends in
// .511773109.
const AgreementRow kAgreementRows[] = {
    {"PacketFlags", [](const TempDir&, const std::string& p) { return flaggedPackets(p); }, 6, 0, "121000"},
    {"WrittenWithDirections", [](const TempDir&, const std::string& p) { return ourFile(p); }, 4, 0, "1200"},
    {"TsharkFromMicrosecondPcap", [](const TempDir& d, const std::string& p) { return tsharkCopy(d, p, false); },
     mixed().size(), 0},
    {"TsharkFromNanosecondPcap", [](const TempDir& d, const std::string& p) { return tsharkCopy(d, p, true); },
     mixed().size(), 0},
    {"EditcapSnapped", [](const TempDir& d, const std::string& p) { return editcapCopy(d, p); }, mixed().size(), 0},
    {"LittleThenBigEndianSections", [](const TempDir&, const std::string& p) { return severalSections(false, p); },
     4, 1},
    {"BigThenLittleEndianSections", [](const TempDir&, const std::string& p) { return severalSections(true, p); },
     4, 1},
    {"Milliseconds", [](const TempDir&, const std::string& p) { return resolution(3, 1700000000123ull, p); }, 2, 0},
    {"PowerOfTwoSeconds",
     [](const TempDir&, const std::string& p) { return resolution(0x80 | 20, (1700000000ull << 20) + 524288, p); },
     2, 0},
    {"SimpleAndOlderPacketBlocks", [](const TempDir&, const std::string& p) { return simpleAndOlderBlocks(p); }, 3,
     0},
};
// The row names become part of the test names, so each has to be unique in its array and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Rows, PcapngAgreesWithTshark, ::testing::ValuesIn(kAgreementRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct ResolutionRow {
    const char* name;
    // The high bit chooses the base: with it set, the low seven bits are the negative exponent of
    // a power of two, otherwise the byte is that of a power of ten.
    int tsresol;
    std::uint64_t timestamp;
    std::uint64_t timeNs;
};
void PrintTo(const ResolutionRow& row, std::ostream* out) { table_rows::printName(row, out); }


class PcapngFineResolution : public ::testing::TestWithParam<ResolutionRow> {};

// tshark 4.0 shows other times for these resolutions (finer than its nanoseconds, or powers of two whose unit is
// no whole count of nanoseconds), so the times are worked out by hand: whole seconds, and the rest of the count
// scaled to nanoseconds and cut, never rounded.
TEST_P(PcapngFineResolution, KeepsEveryWholeNanosecond) {
    TempDir directory;
    const std::string path = directory.file("frames.pcapng");
    ASSERT_TRUE(resolution(GetParam().tsresol, GetParam().timestamp, path));
    PcapReader reader(path);
    PcapReader::Record record;
    // Only the first of the two frames is read; in the 10^-19 row the second one's count has
    // wrapped round.
    ASSERT_TRUE(reader.next(&record));
    // Compared as text so that a failure shows seconds and nanoseconds.
    EXPECT_EQ(timeText(record.timeNs), timeText(GetParam().timeNs));
    EXPECT_TRUE(reader.nanoseconds());
}

// Picoseconds end at 234.567 ns and the 2^-30 row at 2.79 ns, so rounding would give 235 and 3 and
// fail both. In the 2^-40 row the 12345 units make 11.2 ns on top of 1000.5 s. The 10^-19 count is
// divided by 10^10, which leaves 1844674407.37 ns before the cut.
const ResolutionRow kResolutionRows[] = {
    // 12345678901234567 ps: 12345 s and 678901234567 ps.
    {"Picoseconds", 12, 12345678901234567ull, 12345678901234ull},
    // 10^-19 s, the finest a 64-bit count can be in: 1.8446744073709551615 s at most.
    {"TenToTheMinus19", 19, 18446744073709551615ull, 1844674407ull},
    // 2^-40 s: 1000 s, half a second and 12345 units of 0.909494701 ps.
    {"TwoToTheMinus40", 0x80 | 40, (1000ull << 40) + (1ull << 39) + 12345, 1000500000011ull},
    // 2^-30 s: 3 units of 0.931322575 ns.
    {"TwoToTheMinus30", 0x80 | 30, (7ull << 30) + 3, 7000000002ull},
};
INSTANTIATE_TEST_SUITE_P(Rows, PcapngFineResolution, ::testing::ValuesIn(kResolutionRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PcapngReader, TellsTheFirstInterfacesSnapshotLengthAndResolution) {
    TempDir directory;
    const std::string path = directory.file("frames.pcapng");
    PcapngBuilder file;
    // The name resolution block stands before the interface, so the reader has to pass over it to
    // find the first description.
    file.section(true).otherBlock(4, {0, 0, 0, 0}).interface(kLinkTypeEthernet, 1514, 9).enhancedPacket(0, 5, kEcho);
    ASSERT_TRUE(file.store(path));
    PcapReader reader(path);
    // Asked before next() is called, so the reader has to know these from the blocks ahead of the
    // first packet.
    EXPECT_TRUE(reader.pcapng());
    EXPECT_EQ(reader.snapLength(), 1514u);
    EXPECT_TRUE(reader.nanoseconds());
    PcapReader::Record record;
    ASSERT_TRUE(reader.next(&record));
    // At resolution 9 the count is already in nanoseconds, so 5 stays 5.
    EXPECT_EQ(record.timeNs, 5u);
    EXPECT_FALSE(reader.next(&record));
}

// One damaged file: build adds blocks after a little-endian section with one Ethernet interface,
// then damage edits the finished bytes. Interface 0 is thus already described when build runs, and
// an interface a row adds to that section gets id 1.
struct DamageRow {
    const char* name;
    std::function<void(PcapngBuilder&)> build;  // the last block built is the damaged one, unless damage says
    std::function<void(PcapngBuilder::Bytes&, std::size_t lastBlock)> damage;
    const char* block;  // the kind of block the message names, at the place the last block begins
    const char* what;   // "" for a file cut short there
};
void PrintTo(const DamageRow& row, std::ostream* out) { table_rows::printName(row, out); }


class PcapngDamage : public ::testing::TestWithParam<DamageRow> {};

TEST_P(PcapngDamage, IsOneLineNamingTheBlockAndItsPlace) {
    const DamageRow& row = GetParam();
    TempDir directory;
    const std::string path = directory.file("damaged.pcapng");
    PcapngBuilder file;
    file.section(false).interface(kLinkTypeEthernet, 262144);
    row.build(file);
    // Damage may change or cut the block, but its start stays where it was, and the message has to
    // name that offset.
    const std::size_t at = file.lastBlock();
    row.damage(file.bytes(), at);
    ASSERT_TRUE(file.store(path));
    // An empty what selects the message for a file that ends too soon, which gives no detail after
    // the place.
    const std::string expected =
        *row.what == '\0' ? "'" + path + "' is cut short in the " + row.block + " at byte " + std::to_string(at)
                          : "'" + path + "' has a damaged " + row.block + " at byte " + std::to_string(at) + ": " +
                                row.what;
    // The constructor stands inside the try because the reader may meet damage in the first blocks
    // there, and later damage in next().
    try {
        PcapReader reader(path);
        PcapReader::Record record;
        // The bound ends the loop should next() keep returning records without moving on through
        // the file.
        for (int i = 0; i < 100 && reader.next(&record); ++i) {
        }
        ADD_FAILURE() << "read to the end";
    } catch (const duzaviv::ToolError& error) {
        EXPECT_EQ(std::string(error.what()), expected);
    }
}

// Lowest byte first, as the damaged files have only little-endian sections: 122 becomes 7A 00 00
// 00. The four bytes must lie within the vector, since the indexing is unchecked.
void put32At(PcapngBuilder::Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Interface 0 comes from the test itself. The block is 108 bytes long, 32 fixed and 76 for the
// padded frame, which is the opening length the ClosingLength row expects.
void echoPacket(PcapngBuilder& file) { file.enhancedPacket(0, 1, kEcho); }
void untouched(PcapngBuilder::Bytes&, std::size_t) {}

// Offsets count from the block's start: 4 is its opening length and 8 its body, which puts an
// enhanced packet's captured length at 20 and a simple packet's original length at 8. The magic's
// lowest byte comes first, so changing it turns 4D into 5A. 5 ns less 10 s lies before 1970, and
// the largest count taken as whole seconds lies far beyond 2554. The cuts leave half of the
// opening length (6), 12 bytes of the frame (40) and half of the closing length (size - 2).
const DamageRow kDamageRows[] = {
    {"ByteOrderMagic", [](PcapngBuilder& f) { f.section(false); },
     [](PcapngBuilder::Bytes& b, std::size_t at) { b[at + 8] = 0x5A; }, "section header block",
     "its byte-order magic 0x1A2B3C5A is neither 0x1A2B3C4D nor that turned around"},
    {"Version2", [](PcapngBuilder& f) { f.section(false, 2); }, untouched, "section header block",
     "it is of version 2.0; only version 1 can be read"},
    {"LengthNotAMultipleOf4", echoPacket, [](PcapngBuilder::Bytes& b, std::size_t at) { put32At(b, at + 4, 122); },
     "enhanced packet block", "its length 122 is not a multiple of 4"},
    {"LengthBelowItsFixedPart", echoPacket, [](PcapngBuilder::Bytes& b, std::size_t at) { put32At(b, at + 4, 28); },
     "enhanced packet block", "its length 28 is less than the 32 bytes of its fixed part"},
    {"HugeLength", echoPacket, [](PcapngBuilder::Bytes& b, std::size_t at) { put32At(b, at + 4, 0x40000000); },
     "enhanced packet block", "its length 1073741824 is more than the 16777216 bytes a block may have"},
    {"ClosingLength", echoPacket, [](PcapngBuilder::Bytes& b, std::size_t) { put32At(b, b.size() - 4, 64); },
     "enhanced packet block", "its closing length 64 differs from its opening length 108"},
    {"UndescribedInterface", [](PcapngBuilder& f) { f.enhancedPacket(1, 1, kEcho); }, untouched,
     "enhanced packet block", "it names interface 1, but its section describes 1"},
    {"PacketBeforeAnyInterface", [](PcapngBuilder& f) { f.section(false).enhancedPacket(0, 1, kEcho); }, untouched,
     "enhanced packet block", "it names interface 0, but its section describes 0"},
    {"CapturedLengthBeyondTheBlock", echoPacket,
     [](PcapngBuilder::Bytes& b, std::size_t at) { put32At(b, at + 20, 200); }, "enhanced packet block",
     "its frame of 200 bytes is longer than the block"},
    {"SimplePacketBeyondTheBlock", [](PcapngBuilder& f) { f.simplePacket(kEcho); },
     [](PcapngBuilder::Bytes& b, std::size_t at) { put32At(b, at + 8, 2000); }, "simple packet block",
     "its frame of 2000 bytes is longer than the block"},
    {"OptionPastTheEnd", [](PcapngBuilder& f) { f.interface(kLinkTypeEthernet, 0); },
     // The interface name option's length, 5, made 50.
     [](PcapngBuilder::Bytes& b, std::size_t at) { b[at + 18] = 50; }, "interface description block",
     "its option 2 of 50 bytes runs past its end"},
    {"TimeResolutionTooFine", [](PcapngBuilder& f) { f.interface(kLinkTypeEthernet, 0, 20); }, untouched,
     "interface description block", "its time resolution is 10^-20"},
    {"TimeStampAfter2554", [](PcapngBuilder& f) { f.interface(kLinkTypeEthernet, 0, 0).enhancedPacket(1, ~0ull, kEcho); },
     untouched, "enhanced packet block", "its time stamp lies before 1970 or after 2554"},
    {"TimeOffsetBefore1970",
     [](PcapngBuilder& f) { f.interface(kLinkTypeEthernet, 0, 9, -10, true).enhancedPacket(1, 5, kEcho); }, untouched,
     "enhanced packet block", "its time stamp lies before 1970 or after 2554"},
    {"CutInTheBlockHead", echoPacket, [](PcapngBuilder::Bytes& b, std::size_t at) { b.resize(at + 6); },
     "enhanced packet block", ""},
    {"CutInTheFrame", echoPacket, [](PcapngBuilder::Bytes& b, std::size_t at) { b.resize(at + 40); },
     "enhanced packet block", ""},
    {"CutBeforeTheClosingLength", echoPacket, [](PcapngBuilder::Bytes& b, std::size_t) { b.resize(b.size() - 2); },
     "enhanced packet block", ""},
    {"CutInAnOtherBlock", [](PcapngBuilder& f) { f.otherBlock(4, std::vector<std::uint8_t>(64, 0)); },
     [](PcapngBuilder::Bytes& b, std::size_t at) { b.resize(at + 30); }, "block of type 0x00000004", ""},
};
INSTANTIATE_TEST_SUITE_P(Rows, PcapngDamage, ::testing::ValuesIn(kDamageRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
