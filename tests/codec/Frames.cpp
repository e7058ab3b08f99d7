#include "Frames.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace codec_test {

Bytes ethFrame(unsigned short ethType, unsigned int size) {
    Bytes frame(size, 0);
    if (size >= kEthTypeOffset + 2) put16(frame, kEthTypeOffset, ethType);
    return frame;
}

Bytes ipv4Frame(unsigned char protocol, unsigned int size, unsigned int ihl, unsigned int totalLength) {
    Bytes frame = ethFrame(kEthTypeIPv4, size);
    frame[kIPv4Offset] = static_cast<unsigned char>(0x40 | ihl);
    put16(frame, kTotalLengthOffset, totalLength == kKeepTotalLength ? size - kIPv4Offset : totalLength);
    frame[kProtocolOffset] = protocol;
    return frame;
}

Bytes arpFrame(unsigned short hardwareType, unsigned short protocolType, unsigned char hlen, unsigned char plen,
               unsigned int size) {
    Bytes frame = ethFrame(kEthTypeARP, size);
    put16(frame, 14, hardwareType);
    put16(frame, 16, protocolType);
    frame[18] = hlen;
    frame[19] = plen;
    put16(frame, 20, 2);
    for (unsigned int i = 22; i < size; ++i) frame[i] = static_cast<unsigned char>(i - 21);
    return frame;
}

void put16(Bytes& frame, unsigned int offset, unsigned int value) {
    frame.at(offset) = static_cast<unsigned char>(value >> 8);
    frame.at(offset + 1) = static_cast<unsigned char>(value);
}

void put(Bytes& frame, unsigned int offset, std::initializer_list<unsigned char> bytes) {
    for (unsigned char byte : bytes) frame.at(offset++) = byte;
}

unsigned int get16(const Bytes& frame, unsigned int offset) {
    return static_cast<unsigned int>(frame.at(offset) << 8 | frame.at(offset + 1));
}

duzAviv::Packet packetOf(const Bytes& bytes) {
    Bytes copy = bytes;
    return duzAviv::Packet(copy.data(), static_cast<unsigned int>(copy.size()));
}

Bytes bytesOf(const duzAviv::Packet& packet) {
    if (packet.getData() == nullptr) return Bytes();
    return Bytes(packet.getData(), packet.getData() + packet.getSize());
}

Bytes counting(unsigned int size, unsigned char first) {
    Bytes bytes(size);
    for (unsigned int i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(first + i);
    return bytes;
}

std::string hexDiff(const Bytes& actual, const Bytes& expected) {
    std::string diff;
    char line[64];
    if (actual.size() != expected.size()) {
        std::snprintf(line, sizeof line, "size %lu, expected %lu\n", static_cast<unsigned long>(actual.size()),
                      static_cast<unsigned long>(expected.size()));
        diff += line;
    }
    const std::size_t common = actual.size() < expected.size() ? actual.size() : expected.size();
    for (std::size_t i = 0; i < common; ++i) {
        if (actual[i] == expected[i]) continue;
        std::snprintf(line, sizeof line, "offset %lu: %02X, expected %02X\n", static_cast<unsigned long>(i), actual[i],
                      expected[i]);
        diff += line;
    }
    return diff;
}

std::string text(const zol::String& value) { return value.getUTF8String().c_str(); }

std::string identifier(const char* name) {
    std::string result = name;
    for (char& ch : result)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return result;
}

unsigned short referenceChecksum(const unsigned char* data, unsigned int length) {
    std::uint32_t sum = 0;
    for (; length > 1; data += 2, length -= 2) {
        unsigned short word;
        std::memcpy(&word, data, sizeof word);
        sum += word;
    }
    if (length == 1) sum += *data;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<unsigned short>(~sum);
}

}  // namespace codec_test
