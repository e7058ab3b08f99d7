/*
 * Builds an Ethernet, IPv4 and ICMP echo request from address texts, straight into a buffer the
 * caller owns and without allocating. buildEchoRequest lays down a template of the constant
 * fields, lets the two parsers write the addresses in place, then fills in lengths, identifiers
 * and payload. Both checksums come last, because each sums bytes written by the earlier steps. The
 * parsers and plainChecksum keep no state and also work on their own.
 */
#include "HandWritten.h"

#include <cstring>

namespace codec_bench {
namespace {

constexpr std::size_t kMacBytes = 6;
constexpr std::size_t kIPv4Bytes = 4;
constexpr std::size_t kIPv4Offset = 14;
constexpr std::size_t kIPv4HeaderBytes = 20;
constexpr std::size_t kIcmpOffset = 34;
constexpr std::size_t kIcmpHeaderBytes = 8;
// Offsets inside the IPv4 and ICMP headers.
constexpr std::size_t kTotalLength = 2;
constexpr std::size_t kHeaderChecksum = 10;
constexpr std::size_t kSourceAddress = 12;
constexpr std::size_t kDestAddress = 16;
constexpr std::size_t kIcmpChecksum = 2;
constexpr std::size_t kIdentifier = 4;
constexpr std::size_t kSequenceNumber = 6;
constexpr unsigned kLargestByte = 255;
constexpr int kMostDecimalDigits = 3;

// Ethernet, IPv4 and echo headers with every constant field in place; addresses, lengths and checksums zero.
constexpr std::uint8_t kEchoTemplate[kEchoHeadersBytes] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00,        // Ethernet: IPv4
    0x45, 0, 0, 0, 0, 0, 0, 0, 128, 1, 0, 0,               // IPv4: IHL 5, TTL 128, ICMP
    0, 0, 0, 0, 0, 0, 0, 0,                                // IPv4 addresses
    8, 0, 0, 0, 0, 0, 0, 0,                                // echo request
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Stores the low 16 bits high byte first, whatever the host's order: 0x1234 becomes 12 34.
void put16(std::uint8_t* at, unsigned value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

}  // namespace

bool parseMac(const char* text, std::uint8_t* address) {
    for (std::size_t i = 0; i < kMacBytes; ++i) {
        int value = hexValue(*text);
        if (value < 0) return false;
        ++text;
        const int second = hexValue(*text);
        // The second digit is optional: "a" gives 10, "1f" gives 1 * 16 + 15 = 31.
        if (second >= 0) {
            value = value * 16 + second;
            ++text;
        }
        address[i] = static_cast<std::uint8_t>(value);
        // A colon is required and skipped only between groups; after the sixth group the text has
        // to end.
        if (i + 1 < kMacBytes && *text++ != ':') return false;
    }
    return *text == '\0';
}

bool parseIPv4(const char* text, std::uint8_t* address) {
    for (std::size_t i = 0; i < kIPv4Bytes; ++i) {
        unsigned value = 0;
        const char* start = text;
        // Stopping after three digits keeps value at 999 or less, so it cannot overflow; in "1234"
        // the 4 is left over and fails the separator or end test.
        while (*text >= '0' && *text <= '9' && text - start < kMostDecimalDigits) {
            value = value * 10 + static_cast<unsigned>(*text++ - '0');
        }
        if (text == start || value > kLargestByte) return false;
        address[i] = static_cast<std::uint8_t>(value);
        if (i + 1 < kIPv4Bytes && *text++ != '.') return false;
    }
    return *text == '\0';
}

std::uint16_t plainChecksum(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t sum = 0;
    for (; length > 1; length -= 2, bytes += 2) {
        std::uint16_t word;
        // memcpy reads the word at any alignment and leaves it in the host's order.
        std::memcpy(&word, bytes, sizeof word);
        sum += word;
    }
    if (length == 1) sum += *bytes;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // Folding puts the carries back first: a sum of 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF, and its
    // complement is 0.
    return static_cast<std::uint16_t>(~sum);
}

bool buildEchoRequest(std::uint8_t* frame, const char* srcMac, const char* dstMac, const char* srcIPv4,
                      const char* dstIPv4, std::uint16_t identifier, std::uint16_t sequenceNumber,
                      const std::uint8_t* payload, std::size_t payloadSize) {
    // Also sets both checksum fields back to zero, which the sums below need when a frame buffer
    // is reused.
    std::memcpy(frame, kEchoTemplate, kEchoHeadersBytes);
    std::uint8_t* ip = frame + kIPv4Offset;
    std::uint8_t* icmp = frame + kIcmpOffset;
    if (!parseMac(dstMac, frame) || !parseMac(srcMac, frame + kMacBytes) ||
        !parseIPv4(srcIPv4, ip + kSourceAddress) || !parseIPv4(dstIPv4, ip + kDestAddress)) {
        // The frame is partly written by now, so its content is of no use after false.
        return false;
    }
    // Counts from the IPv4 header on, without the Ethernet header: a payload of 56 bytes gives 20
    // + 8 + 56 = 84.
    put16(ip + kTotalLength, static_cast<unsigned>(kIPv4HeaderBytes + kIcmpHeaderBytes + payloadSize));
    put16(icmp + kIdentifier, identifier);
    put16(icmp + kSequenceNumber, sequenceNumber);
    std::memcpy(icmp + kIcmpHeaderBytes, payload, payloadSize);
    const std::uint16_t ipChecksum = plainChecksum(ip, kIPv4HeaderBytes);
    // Copied as it is rather than through put16: the sum was made of words in host order, so its
    // bytes already lie as the frame needs them.
    std::memcpy(ip + kHeaderChecksum, &ipChecksum, sizeof ipChecksum);
    // Covers the payload as well, so the payload must be in place before this.
    const std::uint16_t icmpChecksum = plainChecksum(icmp, kIcmpHeaderBytes + payloadSize);
    std::memcpy(icmp + kIcmpChecksum, &icmpChecksum, sizeof icmpChecksum);
    return true;
}

}  // namespace codec_bench
