#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {
namespace ndisuio {

// The Ethernet frame as the driver's engine reads and writes it, from the destination address on.
namespace ethernet {

constexpr std::uint32_t kHeader = 14;           // destination, source, EtherType
constexpr std::size_t kAddresses = 12;          // destination and source: where an 802.1Q tag goes
constexpr std::size_t kEtherTypeOffset = 12;
constexpr std::uint32_t kVlanTag = 4;           // TPID and TCI

}  // namespace ethernet
}  // namespace ndisuio
}  // namespace platform
