#include "platform/internal/Text.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char16_t kHighFirst = 0xD800;
constexpr char16_t kLowFirst = 0xDC00;
constexpr char16_t kLowLast = 0xDFFF;
constexpr char32_t kSupplementaryFirst = 0x10000;
constexpr int kSurrogateBits = 10;
constexpr char32_t kSurrogateMask = 0x3FF;

bool isHigh(char16_t unit) { return unit >= kHighFirst && unit < kLowFirst; }
bool isLow(char16_t unit) { return unit >= kLowFirst && unit <= kLowLast; }

void appendUtf8(char32_t c, std::string* out) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void appendUtf16(char32_t c, std::u16string* out) {
    if (c < kSupplementaryFirst) {
        out->push_back(static_cast<char16_t>(c));
        return;
    }
    c -= kSupplementaryFirst;
    out->push_back(static_cast<char16_t>(kHighFirst + (c >> kSurrogateBits)));
    out->push_back(static_cast<char16_t>(kLowFirst + (c & kSurrogateMask)));
}

// The code point starting at text[*at], advancing *at; kReplacement for a malformed or overlong sequence.
char32_t decodeUtf8(const std::string& text, std::size_t* at) {
    const unsigned char lead = static_cast<unsigned char>(text[(*at)++]);
    if (lead < 0x80) return lead;
    int continuation = 0;
    char32_t c = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        continuation = 1, c = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        continuation = 2, c = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        continuation = 3, c = lead & 0x07, smallest = 0x10000;
    } else {
        return kReplacement;
    }
    for (int i = 0; i < continuation; ++i) {
        if (*at >= text.size()) return kReplacement;
        const unsigned char next = static_cast<unsigned char>(text[*at]);
        if ((next & 0xC0) != 0x80) return kReplacement;
        c = (c << 6) | (next & 0x3F);
        ++*at;
    }
    const bool surrogate = c >= kHighFirst && c <= kLowLast;
    return c < smallest || c > kMaxCodePoint || surrogate ? kReplacement : c;
}

}  // namespace

std::size_t Text::length(LPCWSTR text) {
    std::size_t units = 0;
    while (text[units] != 0) ++units;
    return units;
}

bool Text::toUtf8(const char16_t* text, std::size_t units, std::string* out) {
    out->clear();
    out->reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t unit = text[i];
        if (isLow(unit)) return false;
        if (!isHigh(unit)) {
            appendUtf8(unit, out);
            continue;
        }
        if (i + 1 >= units || !isLow(text[i + 1])) return false;
        const char32_t high = unit - kHighFirst;
        const char32_t low = text[++i] - kLowFirst;
        appendUtf8(kSupplementaryFirst + ((high << kSurrogateBits) | low), out);
    }
    return true;
}

std::u16string Text::fromUtf8(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) appendUtf16(decodeUtf8(text, &at), &out);
    return out;
}

std::u16string Text::upper(const std::u16string& text) {
    std::u16string out = text;
    for (char16_t& unit : out) {
        if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
    }
    return out;
}

}  // namespace platform
