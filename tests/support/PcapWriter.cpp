#include "PcapWriter.h"

namespace testing_support {
namespace {

// Classic pcap, written in the machine's order: readers tell the order from the magic number.
constexpr std::uint32_t kMagicMicroseconds = 0xA1B2C3D4;
constexpr std::uint16_t kVersionMajor = 2;
constexpr std::uint16_t kVersionMinor = 4;
constexpr std::uint32_t kSnapLength = 262144;  // above the largest frame a 16-bit IPv4 length allows
constexpr std::uint32_t kLinkTypeEthernet = 1;

}  // namespace

PcapWriter::PcapWriter(const std::string& path) : file_(path, std::ios::binary | std::ios::trunc) {
    put32(kMagicMicroseconds);
    put16(kVersionMajor);
    put16(kVersionMinor);
    put32(0);  // this zone's offset from UTC
    put32(0);  // timestamp accuracy
    put32(kSnapLength);
    put32(kLinkTypeEthernet);
}

void PcapWriter::write(const std::uint8_t* frame, std::size_t size) {
    // One second per record keeps the frames apart and in order in tshark's time column.
    put32(records_++);
    put32(0);
    put32(static_cast<std::uint32_t>(size));
    put32(static_cast<std::uint32_t>(size));
    file_.write(reinterpret_cast<const char*>(frame), static_cast<std::streamsize>(size));
}

bool PcapWriter::close() {
    file_.close();
    return !file_.fail();
}

bool PcapWriter::writeFile(const std::string& path, const std::vector<Frame>& frames) {
    PcapWriter writer(path);
    for (const Frame& frame : frames) writer.write(frame);
    return writer.close();
}

void PcapWriter::put32(std::uint32_t value) { file_.write(reinterpret_cast<const char*>(&value), sizeof value); }

void PcapWriter::put16(std::uint16_t value) { file_.write(reinterpret_cast<const char*>(&value), sizeof value); }

}  // namespace testing_support
