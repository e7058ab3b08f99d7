#include "EthernetFrames.h"

#include <cstdio>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace ndisuio_tests {
namespace {

constexpr std::size_t kMacLength = 6;
constexpr std::size_t kMacAddresses = 12;
constexpr std::size_t kBytesPerLine = 16;

void putBigEndian16(Bytes* bytes, std::size_t offset, std::uint16_t value) {
    (*bytes)[offset] = static_cast<std::uint8_t>(value >> 8);
    (*bytes)[offset + 1] = static_cast<std::uint8_t>(value);
}

std::string hexLine(const Bytes& bytes, std::size_t from, const Bytes& other) {
    std::string line;
    char cell[8];
    for (std::size_t i = from; i < from + kBytesPerLine; ++i) {
        if (i < bytes.size()) {
            const bool differs = i >= other.size() || other[i] != bytes[i];
            std::snprintf(cell, sizeof cell, "%02x%c", bytes[i], differs ? '*' : ' ');
        } else {
            std::snprintf(cell, sizeof cell, "   ");
        }
        line += cell;
    }
    return line;
}

}  // namespace

Bytes macBytes(const std::string& text) {
    Bytes mac(kMacLength);
    unsigned parts[kMacLength];
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &parts[0], &parts[1], &parts[2], &parts[3], &parts[4],
                    &parts[5]) != static_cast<int>(kMacLength)) {
        throw std::invalid_argument("not a MAC address: " + text);
    }
    for (std::size_t i = 0; i < kMacLength; ++i) mac[i] = static_cast<std::uint8_t>(parts[i]);
    return mac;
}

Bytes makeFrame(const std::string& destination, const std::string& source, std::uint16_t etherType,
                std::size_t size, std::uint8_t seed) {
    Bytes frame(std::max(size, kEthernetHeader));
    const Bytes to = macBytes(destination);
    const Bytes from = macBytes(source);
    std::copy(to.begin(), to.end(), frame.begin());
    std::copy(from.begin(), from.end(), frame.begin() + kMacLength);
    putBigEndian16(&frame, kMacAddresses, etherType);
    for (std::size_t i = kEthernetHeader; i < frame.size(); ++i) {
        frame[i] = static_cast<std::uint8_t>(seed + i);
    }
    frame.resize(size);
    return frame;
}

Bytes withVlanTag(const Bytes& frame, std::uint16_t tci) {
    Bytes tagged(frame.begin(), frame.begin() + kMacAddresses);
    tagged.resize(kMacAddresses + 4);
    putBigEndian16(&tagged, kMacAddresses, kVlanTpid);
    putBigEndian16(&tagged, kMacAddresses + 2, tci);
    tagged.insert(tagged.end(), frame.begin() + kMacAddresses, frame.end());
    return tagged;
}

std::string hexDiff(const Bytes& expected, const Bytes& actual) {
    std::ostringstream out;
    out << "expected " << expected.size() << " bytes, got " << actual.size() << " (* marks a difference)\n";
    const std::size_t longest = std::max(expected.size(), actual.size());
    for (std::size_t from = 0; from < longest; from += kBytesPerLine) {
        char offset[24];
        std::snprintf(offset, sizeof offset, "%04zx  ", from);
        out << offset << hexLine(expected, from, actual) << " | " << hexLine(actual, from, expected) << "\n";
    }
    return out.str();
}

std::uint64_t txPackets(const testing_support::Netns& netns, const testing_support::Netns::End& end) {
    const testing_support::ProcessResult shown = netns.run(end, {"ip", "-s", "-j", "link", "show", "dev", end.iface});
    if (!shown.ok()) throw std::runtime_error("ip -s link failed: " + shown.describe());
    static const std::regex txCount("\"tx\":\\{\"bytes\":[0-9]+,\"packets\":([0-9]+)");
    std::smatch found;
    if (!std::regex_search(shown.out, found, txCount)) throw std::runtime_error("no tx count in: " + shown.out);
    return std::stoull(found[1].str());
}

bool setLink(const testing_support::Netns& netns, const testing_support::Netns::End& end,
             const std::vector<std::string>& settings) {
    std::vector<std::string> argv = {"ip", "link", "set", "dev", end.iface};
    argv.insert(argv.end(), settings.begin(), settings.end());
    return netns.run(end, argv).ok();
}

bool deleteLink(const testing_support::Netns& netns, const testing_support::Netns::End& end) {
    return netns.run(end, {"ip", "link", "delete", "dev", end.iface}).ok();
}

}  // namespace ndisuio_tests
