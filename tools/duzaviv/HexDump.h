#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace duzaviv {

// Bytes as tcpdump -x shows them, each line "\n\t0x0010:  c612 0002 ..." with 16 bytes; with ascii, -X's
// column of printable characters beside them.
class HexDump {
public:
    // Appends the lines to text, which a caller may keep from frame to frame so that its storage is reused.
    static void append(std::string& text, const std::uint8_t* bytes, std::size_t size, bool ascii);
};

}  // namespace duzaviv
