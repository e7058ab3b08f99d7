// user32: wsprintfW.
#include <cstdint>
#include <string>

#include "platform/Errors.h"
#include "platform/Kernel32.h"
#include "platform/User32.h"

namespace {

// Windows' limit for one formatted text, terminator included.
constexpr std::size_t kBufferUnits = 1024;
constexpr unsigned kDecimal = 10;
constexpr unsigned kHexadecimal = 16;

// What stands between '%' and the letter. putField uses the flags and width, the text readers use
// the precision, and size matters only to %s.
struct Conversion {
    bool leftAlign = false;
    bool zeroPad = false;
    std::size_t width = 0;
    bool hasPrecision = false;
    std::size_t precision = 0;
    char size = 0;  // 'h', 'l' or 0
};

// Writes to the caller's buffer and silently drops units past the 1023rd, which leaves room for
// the terminator. The buffer must hold 1024 units, or at least the whole result and its
// terminator.
class Output {
public:
    explicit Output(LPWSTR buffer) : buffer_(buffer) {}

    void put(char16_t unit) {
        if (written_ < kBufferUnits - 1) buffer_[written_++] = unit;
    }
    void pad(std::size_t units, char16_t unit) {
        for (std::size_t i = 0; i < units; ++i) put(unit);
    }
    // Returns the units actually stored, so a cut-off text reports 1023 and not its full length.
    int finish() {
        buffer_[written_] = 0;
        return static_cast<int>(written_);
    }

private:
    LPWSTR buffer_;
    std::size_t written_ = 0;
};

void putField(Output& out, const std::u16string& text, const Conversion& c, bool numeric) {
    const std::size_t fill = c.width > text.size() ? c.width - text.size() : 0;
    // Left alignment wins over zero padding, since zeros after a number would change its value.
    if (c.leftAlign) {
        for (char16_t unit : text) out.put(unit);
        out.pad(fill, u' ');
        return;
    }
    // The sign goes before the zeros: -42 with "%05d" has a fill of 2 and becomes "-0042", not
    // "00-42".
    if (numeric && c.zeroPad && !text.empty() && text[0] == u'-') {
        out.put(u'-');
        out.pad(fill, u'0');
        for (std::size_t i = 1; i < text.size(); ++i) out.put(text[i]);
        return;
    }
    out.pad(fill, numeric && c.zeroPad ? u'0' : u' ');
    for (char16_t unit : text) out.put(unit);
}

// Remainders come lowest digit first, so each goes in at the front: 26 in base 16 gives "a", then
// "1a". The loop body runs before its test, so zero yields "0" and not an empty text.
std::u16string digits(std::uint32_t value, unsigned base, bool upper) {
    const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::u16string text;
    do {
        text.insert(text.begin(), static_cast<char16_t>(symbols[value % base]));
        value /= base;
    } while (value != 0);
    return text;
}

std::u16string wideText(const char16_t* text, const Conversion& c) {
    std::u16string out;
    // The substitute obeys the precision too: "%.3s" with a null pointer prints "(nu".
    if (!text) text = u"(null)";
    for (std::size_t i = 0; text[i] && (!c.hasPrecision || i < c.precision); ++i) out.push_back(text[i]);
    return out;
}

std::u16string narrowText(const char* text, const Conversion& c) {
    std::u16string out;
    if (!text) text = "(null)";
    // Narrow text is taken as Latin-1, one unit per byte.
    for (std::size_t i = 0; text[i] && (!c.hasPrecision || i < c.precision); ++i)
        out.push_back(static_cast<unsigned char>(text[i]));
    return out;
}

// Leaves at on the first unit that is not a digit. Without digits the result is 0, so "%.s" has
// precision 0 and prints nothing.
std::size_t number(const char16_t*& at) {
    std::size_t value = 0;
    while (*at >= u'0' && *at <= u'9') value = value * kDecimal + static_cast<std::size_t>(*at++ - u'0');
    return value;
}

// Leaves at on the conversion letter. Leading zeros are taken as flags before the width is read:
// "%08x" is zero padding with width 8.
Conversion parseConversion(const char16_t*& at) {
    Conversion c;
    for (;; ++at) {
        if (*at == u'-') {
            c.leftAlign = true;
        } else if (*at == u'0') {
            c.zeroPad = true;
        } else {
            break;
        }
    }
    c.width = number(at);
    if (*at == u'.') {
        ++at;
        c.hasPrecision = true;
        c.precision = number(at);
    }
    // Takes one size letter only, and %ws is treated as %ls. In "%lld" the second l is left as the
    // letter, which convert refuses.
    if (*at == u'l' || *at == u'h' || *at == u'w') {
        c.size = static_cast<char>(*at == u'w' ? 'l' : *at);
        ++at;
    }
    return c;
}

// Formats one conversion whose letter is at *at; false for one that is not served.
bool convert(Output& out, char16_t letter, const Conversion& c, va_list& arguments) {
    switch (letter) {
        case u'd':
        case u'i': {
            const std::int32_t value = va_arg(arguments, int);
            // Negated as unsigned because the lowest value has no positive int: -2147483648 gives
            // the magnitude 2147483648 without overflow.
            const std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
            putField(out, (value < 0 ? u"-" : u"") + digits(magnitude, kDecimal, false), c, true);
            return true;
        }
        case u'u':
            putField(out, digits(va_arg(arguments, unsigned), kDecimal, false), c, true);
            return true;
        case u'x':
        case u'X':
            putField(out, digits(va_arg(arguments, unsigned), kHexadecimal, letter == u'X'), c, true);
            return true;
        case u'c':
            // A character passed through variable arguments arrives promoted to int, so it has to
            // be read as one.
            putField(out, std::u16string(1, static_cast<char16_t>(va_arg(arguments, int))), c, false);
            return true;
        case u's':
            if (c.size == 'h') {
                putField(out, narrowText(va_arg(arguments, const char*), c), c, false);
            } else {
                putField(out, wideText(va_arg(arguments, const char16_t*), c), c, false);
            }
            return true;
        case u'S':
            putField(out, narrowText(va_arg(arguments, const char*), c), c, false);
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list arguments) {
    if (!buffer || !format) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    Output out(buffer);
    va_list pending;
    // convert needs a real va_list to advance by reference, and on platforms where the type is an
    // array the parameter is only a pointer. The copy also leaves the caller's list where it was.
    va_copy(pending, arguments);
    for (const char16_t* at = format; *at; ++at) {
        if (*at != u'%') {
            out.put(*at);
            continue;
        }
        ++at;
        if (*at == u'%') {
            out.put(u'%');
            continue;
        }
        const Conversion c = parseConversion(at);
        // A '%' at the very end arrives here with the terminator as its letter and fails, so the
        // loop does not step past the end of the format.
        if (!convert(out, *at, c, pending)) {
            va_end(pending);
            // Erases what was already written, so a failed call leaves an empty text and not half
            // of one.
            buffer[0] = 0;
            SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
            return -1;
        }
    }
    va_end(pending);
    return out.finish();
}

extern "C" int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = wvsprintfW(buffer, format, arguments);
    va_end(arguments);
    return result;
}
