#include "HexDump.h"

namespace duzaviv {

namespace {

constexpr std::size_t kBytesPerLine = 16;
// Four hex digits and a blank for each pair of bytes: the width of a full line's hex column.
constexpr std::size_t kHexColumnWidth = 40;
// The fewest digits of a line's offset.
constexpr int kOffsetDigits = 4;
// "\n\t0x" and an offset of up to 16 digits, ": ", the hex column, two blanks and the characters.
constexpr std::size_t kLongestLine = 4 + 16 + 2 + kHexColumnWidth + 2 + kBytesPerLine;

constexpr char kDigits[] = "0123456789abcdef";

char printable(std::uint8_t byte) { return byte > 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.'; }

char* putByte(char* at, std::uint8_t byte) {
    *at++ = kDigits[byte >> 4];
    *at++ = kDigits[byte & 0x0F];
    return at;
}

char* putOffset(char* at, std::size_t offset) {
    int digits = kOffsetDigits;
    while (digits < static_cast<int>(2 * sizeof offset) && (offset >> (4 * digits)) != 0) ++digits;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) *at++ = kDigits[(offset >> shift) & 0x0F];
    return at;
}

}  // namespace

void HexDump::append(std::string& text, const std::uint8_t* bytes, std::size_t size, bool ascii) {
    char line[kLongestLine];
    for (std::size_t offset = 0; offset < size; offset += kBytesPerLine) {
        const std::size_t end = offset + kBytesPerLine < size ? offset + kBytesPerLine : size;
        char* at = line;
        *at++ = '\n';
        *at++ = '\t';
        *at++ = '0';
        *at++ = 'x';
        at = putOffset(at, offset);
        *at++ = ':';
        *at++ = ' ';
        char* const hexStart = at;
        for (std::size_t i = offset; i < end; i += 2) {
            *at++ = ' ';
            at = putByte(at, bytes[i]);
            if (i + 1 < end) at = putByte(at, bytes[i + 1]);
        }
        if (ascii) {
            while (static_cast<std::size_t>(at - hexStart) < kHexColumnWidth) *at++ = ' ';
            *at++ = ' ';
            *at++ = ' ';
            for (std::size_t i = offset; i < end; ++i) *at++ = printable(bytes[i]);
        }
        text.append(line, static_cast<std::size_t>(at - line));
    }
}

}  // namespace duzaviv
