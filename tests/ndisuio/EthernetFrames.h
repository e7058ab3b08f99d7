#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Netns.h"

namespace ndisuio_tests {

using Bytes = std::vector<std::uint8_t>;

// EtherTypes from the IEEE's local experimental range, which no stack in the namespaces answers.
constexpr std::uint16_t kExperimentalA = 0x88B5;
constexpr std::uint16_t kExperimentalB = 0x88B6;
constexpr std::uint16_t kVlanTpid = 0x8100;
constexpr std::size_t kEthernetHeader = 14;
constexpr std::size_t kMinimumFrame = 60;  // without the FCS
constexpr std::size_t kFullFrame = 1514;   // 1500-byte MTU plus the header
constexpr std::uint32_t kVethMtu = 1500;

Bytes macBytes(const std::string& text);
// A frame of exactly size bytes (at least the header) whose payload counts up from seed, so frames differ.
Bytes makeFrame(const std::string& destination, const std::string& source, std::uint16_t etherType,
                std::size_t size, std::uint8_t seed = 0);
// The frame with an 802.1Q tag put after the MAC addresses.
Bytes withVlanTag(const Bytes& frame, std::uint16_t tci);

// Side by side hex of two frames, marking the bytes that differ; for assertion messages.
std::string hexDiff(const Bytes& expected, const Bytes& actual);

// The interface's transmitted frame count, as the kernel keeps it.
std::uint64_t txPackets(const testing_support::Netns& netns, const testing_support::Netns::End& end);
// `ip link set dev IFACE settings...` on the end's interface in its namespace; the command's success.
bool setLink(const testing_support::Netns& netns, const testing_support::Netns::End& end,
             const std::vector<std::string>& settings);
bool deleteLink(const testing_support::Netns& netns, const testing_support::Netns::End& end);

}  // namespace ndisuio_tests
