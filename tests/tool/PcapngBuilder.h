#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool_testing {

// Builds a pcapng file block by block, in either byte order, as a test wants it (damaged ones included).
class PcapngBuilder {
public:
    using Bytes = std::vector<std::uint8_t>;

    explicit PcapngBuilder(bool bigEndian = false) : bigEndian_(bigEndian) {}

    // Starts a new section (its byte order may differ from the last one's).
    PcapngBuilder& section(bool bigEndian, std::uint16_t major = 1);
    // tsresol: the if_tsresol byte, or -1 for none (microseconds).
    PcapngBuilder& interface(std::uint16_t linkType, std::uint32_t snapLength, int tsresol = -1,
                             std::int64_t tsoffset = 0, bool withOffset = false);
    PcapngBuilder& enhancedPacket(std::uint32_t interfaceId, std::uint64_t timestamp, const Bytes& frame,
                                  std::uint32_t originalLength = 0, bool withComment = false);
    // An enhanced packet block whose options are a comment and then the packet's flags (epb_flags), in the
    // section's byte order.
    PcapngBuilder& flaggedPacket(std::uint32_t interfaceId, std::uint64_t timestamp, const Bytes& frame,
                                 std::uint32_t flags);
    PcapngBuilder& obsoletePacket(std::uint16_t interfaceId, std::uint64_t timestamp, const Bytes& frame);
    PcapngBuilder& simplePacket(const Bytes& frame, std::uint32_t originalLength = 0);
    // A block of a type the reader does not look into (a name resolution block, a custom block...).
    PcapngBuilder& otherBlock(std::uint32_t type, const Bytes& body);
    PcapngBuilder& statistics(std::uint32_t interfaceId, std::uint64_t received, std::uint64_t dropped);

    const Bytes& bytes() const { return bytes_; }
    Bytes& bytes() { return bytes_; }
    // Where the most recent block begins.
    std::size_t lastBlock() const { return lastBlock_; }
    bool store(const std::string& path) const;

private:
    void block(std::uint32_t type, const Bytes& body);
    void put16(Bytes& to, std::uint16_t value) const;
    void put32(Bytes& to, std::uint32_t value) const;
    void put64(Bytes& to, std::uint64_t value) const;
    void option(Bytes& to, std::uint16_t code, const Bytes& value) const;

    bool bigEndian_;
    Bytes bytes_;
    std::size_t lastBlock_ = 0;
};

}  // namespace tool_testing
