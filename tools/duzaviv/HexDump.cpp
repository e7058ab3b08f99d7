#include "HexDump.h"

#include <cstdio>

namespace duzaviv {

namespace {

constexpr std::size_t kBytesPerLine = 16;
// Four hex digits and a blank for each pair of bytes: the width of a full line's hex column.
constexpr int kHexColumnWidth = 40;

char printable(std::uint8_t byte) { return byte > 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.'; }

}  // namespace

std::string HexDump::lines(const std::uint8_t* bytes, std::size_t size, bool ascii) {
    std::string text;
    for (std::size_t offset = 0; offset < size; offset += kBytesPerLine) {
        const std::size_t end = offset + kBytesPerLine < size ? offset + kBytesPerLine : size;
        std::string hex;
        std::string characters;
        for (std::size_t i = offset; i < end; i += 2) {
            char pair[sizeof " ffff"];
            if (i + 1 < end) {
                std::snprintf(pair, sizeof pair, " %02x%02x", bytes[i], bytes[i + 1]);
                characters += printable(bytes[i]);
                characters += printable(bytes[i + 1]);
            } else {
                std::snprintf(pair, sizeof pair, " %02x", bytes[i]);
                characters += printable(bytes[i]);
            }
            hex += pair;
        }
        char start[sizeof "\n\t0xffffffffffffffff: "];
        std::snprintf(start, sizeof start, "\n\t0x%04zx: ", offset);
        text += start;
        if (!ascii) {
            text += hex;
            continue;
        }
        hex.resize(kHexColumnWidth < static_cast<int>(hex.size()) ? hex.size() : kHexColumnWidth, ' ');
        text += hex + "  " + characters;
    }
    return text;
}

}  // namespace duzaviv
