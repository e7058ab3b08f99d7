/*
 * Converts between UTF-16 and UTF-8 by way of single code points: the append helpers write one,
 * decodeUtf8 reads one. toUtf8 is strict and refuses unpaired surrogates, while toUtf8Replacing
 * and fromUtf8 accept any input and put U+FFFD where it is malformed. No state is kept between
 * calls.
 */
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

// UTF-8: a lead byte carries the length in its high bits, each continuation byte six bits of the code point.
constexpr char32_t kContinuation = 0x80;
constexpr char32_t kContinuationMask = 0xC0;
constexpr char32_t kSixBits = 0x3F;
constexpr int kBitsPerContinuation = 6;

struct Utf8Form {
    char32_t lead;      // the lead byte's marker bits
    char32_t leadMask;  // the bits that identify the marker
    char32_t smallest;  // the least code point that needs this form
    int continuations;
};

// Ordered by length: appendUtf8 climbs the rows while the next row's smallest still fits, and
// decodeUtf8 takes the first row whose marker matches.
constexpr Utf8Form kForms[] = {
    {0x00, 0x80, 0x00, 0},
    {0xC0, 0xE0, 0x80, 1},
    {0xE0, 0xF0, 0x800, 2},
    {0xF0, 0xF8, 0x10000, 3},
};

// U+20AC reaches the third row (0x800 <= 0x20AC < 0x10000) and becomes E2 82 AC: the lead takes
// the bits above the lowest 12, then each continuation takes six, highest first. The caller must
// pass a valid code point, as nothing is checked here.
void appendUtf8(char32_t c, std::string* out) {
    int form = 0;
    while (form + 1 < static_cast<int>(sizeof kForms / sizeof kForms[0]) && c >= kForms[form + 1].smallest) ++form;
    const int continuations = kForms[form].continuations;
    out->push_back(static_cast<char>(kForms[form].lead | (c >> (kBitsPerContinuation * continuations))));
    for (int i = continuations - 1; i >= 0; --i)
        out->push_back(static_cast<char>(kContinuation | ((c >> (kBitsPerContinuation * i)) & kSixBits)));
}

void appendUtf16(char32_t c, std::u16string* out) {
    if (c < kSupplementaryFirst) {
        out->push_back(static_cast<char16_t>(c));
        return;
    }
    // The offset leaves 20 bits, ten for each surrogate: U+1F600 becomes 0xF600, whose halves 0x3D
    // and 0x200 give D83D DE00.
    c -= kSupplementaryFirst;
    out->push_back(static_cast<char16_t>(kHighFirst + (c >> kSurrogateBits)));
    out->push_back(static_cast<char16_t>(kLowFirst + (c & kSurrogateMask)));
}

// The code point starting at text[*at], advancing *at; kReplacement for a malformed or overlong sequence.
char32_t decodeUtf8(const std::string& text, std::size_t* at) {
    const char32_t lead = static_cast<unsigned char>(text[(*at)++]);
    for (const Utf8Form& form : kForms) {
        if ((lead & form.leadMask) != form.lead) continue;
        char32_t c = lead & ~form.leadMask;
        for (int i = 0; i < form.continuations; ++i) {
            if (*at >= text.size()) return kReplacement;
            const char32_t next = static_cast<unsigned char>(text[*at]);
            // The offending byte is not consumed, so the next call reads it as a lead byte and a
            // character after a cut-off sequence survives.
            if ((next & kContinuationMask) != kContinuation) return kReplacement;
            c = (c << kBitsPerContinuation) | (next & kSixBits);
            ++*at;
        }
        // ED A0 80 has a correct form but decodes to 0xD800, half of a pair, which is no character
        // by itself.
        const bool surrogate = c >= kHighFirst && c <= kLowLast;
        return c < form.smallest || c > kMaxCodePoint || surrogate ? kReplacement : c;
    }
    // No row matches a stray continuation byte or a lead of F8 and above; one byte has been
    // consumed, so the caller's loop still advances.
    return kReplacement;
}

}  // namespace

// The text must be non-null and end in a zero unit; the count leaves that unit out.
std::size_t Text::length(LPCWSTR text) {
    std::size_t units = 0;
    while (text[units] != 0) ++units;
    return units;
}

// On false, out holds the part converted before the bad unit, so callers should use it only after
// true.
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
        // A high surrogate as the last unit fails here before text[i + 1] is read.
        if (i + 1 >= units || !isLow(text[i + 1])) return false;
        const char32_t high = unit - kHighFirst;
        const char32_t low = text[++i] - kLowFirst;
        appendUtf8(kSupplementaryFirst + ((high << kSurrogateBits) | low), out);
    }
    return true;
}

std::string Text::toUtf8Replacing(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (isHigh(unit) && i + 1 < text.size() && isLow(text[i + 1])) {
            const char32_t high = unit - kHighFirst;
            const char32_t low = text[++i] - kLowFirst;
            appendUtf8(kSupplementaryFirst + ((high << kSurrogateBits) | low), &out);
        } else {
            appendUtf8(isHigh(unit) || isLow(unit) ? kReplacement : unit, &out);
        }
    }
    return out;
}

std::u16string Text::fromUtf8(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) appendUtf16(decodeUtf8(text, &at), &out);
    return out;
}

// Changes only a to z, so the result keeps its length and does not depend on a locale.
std::u16string Text::upper(const std::u16string& text) {
    std::u16string out = text;
    for (char16_t& unit : out) {
        if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
    }
    return out;
}

}  // namespace platform
