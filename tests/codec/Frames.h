#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "duzAviv/Packet.h"

namespace codec_test {

typedef std::vector<unsigned char> Bytes;

constexpr unsigned int kEthTypeOffset = 12;
constexpr unsigned int kIPv4Offset = 14;
constexpr unsigned int kTotalLengthOffset = 16;
constexpr unsigned int kProtocolOffset = 23;
constexpr unsigned int kIPv4SourceOffset = 26;
constexpr unsigned int kIPv4DestOffset = 30;
constexpr unsigned int kTransportOffset = 34;  // with a header of five words
constexpr unsigned short kEthTypeIPv4 = 0x0800;
constexpr unsigned short kEthTypeARP = 0x0806;
constexpr unsigned char kICMP = 1;
constexpr unsigned char kTCP = 6;
constexpr unsigned char kUDP = 17;
constexpr unsigned int kKeepTotalLength = 0xFFFFFFFF;

// size zero bytes apart from the EtherType, when the frame has room for it.
Bytes ethFrame(unsigned short ethType, unsigned int size);
// An IPv4 frame with only IHL, Protocol and TotalLength set; TotalLength defaults to what follows the Ethernet header.
Bytes ipv4Frame(unsigned char protocol, unsigned int size, unsigned int ihl = 5,
                unsigned int totalLength = kKeepTotalLength);
// An ARP frame with the given fixed fields and addresses numbered from 1 on, one byte each.
Bytes arpFrame(unsigned short hardwareType, unsigned short protocolType, unsigned char hlen, unsigned char plen,
               unsigned int size);

void put16(Bytes& frame, unsigned int offset, unsigned int value);
void put(Bytes& frame, unsigned int offset, std::initializer_list<unsigned char> bytes);
unsigned int get16(const Bytes& frame, unsigned int offset);

duzAviv::Packet packetOf(const Bytes& bytes);
Bytes bytesOf(const duzAviv::Packet& packet);
Bytes counting(unsigned int size, unsigned char first = 1);

// Offsets and bytes where the two frames differ, for failure messages.
std::string hexDiff(const Bytes& actual, const Bytes& expected);
std::string text(const zol::String& value);

// A test name made of the row's name, with every character that is no letter or digit as '_'.
std::string identifier(const char* name);
template <typename Row>
std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    return identifier(info.param.name);
}

// The plain Internet checksum: 16-bit machine-order words, an odd byte added as its value, folded at the end.
unsigned short referenceChecksum(const unsigned char* data, unsigned int length);

}  // namespace codec_test
