/*
 * Appends pcapng blocks to one byte vector, in the byte order of the current section. Each block
 * call lays out a body in a local buffer, pads it to four bytes and hands it to block(), which
 * puts the type and the length around it; returning *this lets the calls be chained. section()
 * sets the byte order that the integer writers share, so it has to come before the blocks meant
 * for it. Ids, versions and resolutions go in as given, which lets tests build damaged files.
 */
#include "PcapngBuilder.h"

#include <fstream>

namespace tool_testing {

void PcapngBuilder::put16(Bytes& to, std::uint16_t value) const {
    const std::uint8_t high = static_cast<std::uint8_t>(value >> 8);
    const std::uint8_t low = static_cast<std::uint8_t>(value);
    to.push_back(bigEndian_ ? high : low);
    to.push_back(bigEndian_ ? low : high);
}

void PcapngBuilder::put32(Bytes& to, std::uint32_t value) const {
    if (bigEndian_) {
        put16(to, static_cast<std::uint16_t>(value >> 16));
        put16(to, static_cast<std::uint16_t>(value));
    } else {
        put16(to, static_cast<std::uint16_t>(value));
        put16(to, static_cast<std::uint16_t>(value >> 16));
    }
}

void PcapngBuilder::put64(Bytes& to, std::uint64_t value) const {
    if (bigEndian_) {
        put32(to, static_cast<std::uint32_t>(value >> 32));
        put32(to, static_cast<std::uint32_t>(value));
    } else {
        put32(to, static_cast<std::uint32_t>(value));
        put32(to, static_cast<std::uint32_t>(value >> 32));
    }
}

// The length field holds the unpadded size, so "veth0" gives length 5 and 3 zero bytes after it.
// The padding counts from the start of the buffer, which must hold a multiple of 4 bytes on entry.
void PcapngBuilder::option(Bytes& to, std::uint16_t code, const Bytes& value) const {
    put16(to, code);
    put16(to, static_cast<std::uint16_t>(value.size()));
    to.insert(to.end(), value.begin(), value.end());
    while (to.size() % 4 != 0) to.push_back(0);
}

void PcapngBuilder::block(std::uint32_t type, const Bytes& body) {
    lastBlock_ = bytes_.size();
    // 12 bytes for the type and the two copies of the length. The body must already be padded, as
    // nothing is added here.
    const std::uint32_t total = static_cast<std::uint32_t>(12 + body.size());
    put32(bytes_, type);
    put32(bytes_, total);
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    put32(bytes_, total);
}

PcapngBuilder& PcapngBuilder::section(bool bigEndian, std::uint16_t major) {
    // Set before the first put32, so the magic itself is in the new order and tells a reader which
    // one it is.
    bigEndian_ = bigEndian;
    Bytes body;
    put32(body, 0x1A2B3C4D);
    put16(body, major);
    put16(body, 0);
    // All ones, the same in either order, stands for a section length left unspecified.
    put64(body, ~std::uint64_t{0});
    option(body, 4, Bytes{'t', 'e', 's', 't'});
    option(body, 0, {});
    block(0x0A0D0D0A, body);
    return *this;
}

PcapngBuilder& PcapngBuilder::interface(std::uint16_t linkType, std::uint32_t snapLength, int tsresol,
                                        std::int64_t tsoffset, bool withOffset) {
    Bytes body;
    put16(body, linkType);
    put16(body, 0);
    put32(body, snapLength);
    option(body, 2, Bytes{'v', 'e', 't', 'h', '0'});
    if (tsresol >= 0) option(body, 9, Bytes{static_cast<std::uint8_t>(tsresol)});
    if (withOffset) {
        Bytes value;
        // Seconds in two's complement, so -100 is written as 0xFFFFFFFFFFFFFF9C.
        put64(value, static_cast<std::uint64_t>(tsoffset));
        option(body, 14, value);
    }
    option(body, 0, {});
    block(1, body);
    return *this;
}

PcapngBuilder& PcapngBuilder::enhancedPacket(std::uint32_t interfaceId, std::uint64_t timestamp, const Bytes& frame,
                                             std::uint32_t originalLength, bool withComment) {
    Bytes body;
    put32(body, interfaceId);
    // The high half goes first in both byte orders; put64 would swap the halves in a little-endian
    // section.
    put32(body, static_cast<std::uint32_t>(timestamp >> 32));
    put32(body, static_cast<std::uint32_t>(timestamp));
    put32(body, static_cast<std::uint32_t>(frame.size()));
    put32(body, originalLength != 0 ? originalLength : static_cast<std::uint32_t>(frame.size()));
    body.insert(body.end(), frame.begin(), frame.end());
    while (body.size() % 4 != 0) body.push_back(0);
    if (withComment) {
        // 300 is 0x012C, so both bytes of the option's length matter to a reader.
        option(body, 1, Bytes(300, 'c'));
        option(body, 0, {});
    }
    block(6, body);
    return *this;
}

PcapngBuilder& PcapngBuilder::flaggedPacket(std::uint32_t interfaceId, std::uint64_t timestamp, const Bytes& frame,
                                            std::uint32_t flags) {
    Bytes body;
    put32(body, interfaceId);
    put32(body, static_cast<std::uint32_t>(timestamp >> 32));
    put32(body, static_cast<std::uint32_t>(timestamp));
    put32(body, static_cast<std::uint32_t>(frame.size()));
    put32(body, static_cast<std::uint32_t>(frame.size()));
    body.insert(body.end(), frame.begin(), frame.end());
    while (body.size() % 4 != 0) body.push_back(0);
    // Three characters take one byte of padding, so the flags are found only by a reader that
    // skips it.
    option(body, 1, Bytes(3, 'c'));
    Bytes value;
    put32(value, flags);
    option(body, 2, value);
    option(body, 0, {});
    block(6, body);
    return *this;
}

PcapngBuilder& PcapngBuilder::obsoletePacket(std::uint16_t interfaceId, std::uint64_t timestamp, const Bytes& frame) {
    Bytes body;
    put16(body, interfaceId);
    put16(body, 0);
    put32(body, static_cast<std::uint32_t>(timestamp >> 32));
    put32(body, static_cast<std::uint32_t>(timestamp));
    put32(body, static_cast<std::uint32_t>(frame.size()));
    put32(body, static_cast<std::uint32_t>(frame.size()));
    body.insert(body.end(), frame.begin(), frame.end());
    while (body.size() % 4 != 0) body.push_back(0);
    block(2, body);
    return *this;
}

PcapngBuilder& PcapngBuilder::simplePacket(const Bytes& frame, std::uint32_t originalLength) {
    Bytes body;
    // This block stores no captured length, time or interface; a reader has to work them out or do
    // without.
    put32(body, originalLength != 0 ? originalLength : static_cast<std::uint32_t>(frame.size()));
    body.insert(body.end(), frame.begin(), frame.end());
    while (body.size() % 4 != 0) body.push_back(0);
    block(3, body);
    return *this;
}

PcapngBuilder& PcapngBuilder::otherBlock(std::uint32_t type, const Bytes& body) {
    Bytes padded = body;
    while (padded.size() % 4 != 0) padded.push_back(0);
    block(type, padded);
    return *this;
}

PcapngBuilder& PcapngBuilder::statistics(std::uint32_t interfaceId, std::uint64_t received, std::uint64_t dropped) {
    Bytes body;
    put32(body, interfaceId);
    put32(body, 0);
    put32(body, 0);
    Bytes value;
    put64(value, received);
    option(body, 4, value);
    // put64 appends, so without this the second counter would follow the first in one 16-byte
    // value.
    value.clear();
    put64(value, dropped);
    option(body, 5, value);
    option(body, 0, {});
    block(5, body);
    return *this;
}

bool PcapngBuilder::store(const std::string& path) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    // A failed open leaves the stream in a failed state and the write then does nothing, so one
    // test here tells both.
    return static_cast<bool>(file);
}

}  // namespace tool_testing
