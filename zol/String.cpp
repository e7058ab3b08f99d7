#include "zol/String.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace zol {

const String String::EMPTY;

static_assert(sizeof(String) <= 64, "a String fits in one cache line");

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one UTF-8 sequence of at most three bytes (UCS-2 holds nothing longer); 0 when it is not UTF-8.
std::size_t decodeUtf8(const unsigned char* text, std::size_t remaining, Char16& unit) {
    const unsigned char lead = text[0];
    if (lead < 0x80) {
        unit = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0 && remaining >= 2 && isContinuation(text[1])) {
        const unsigned value = ((lead & 0x1Fu) << 6) | (text[1] & 0x3Fu);
        if (value < 0x80) return 0;
        unit = static_cast<Char16>(value);
        return 2;
    }
    if ((lead & 0xF0) == 0xE0 && remaining >= 3 && isContinuation(text[1]) && isContinuation(text[2])) {
        const unsigned value = ((lead & 0x0Fu) << 12) | ((text[1] & 0x3Fu) << 6) | (text[2] & 0x3Fu);
        if (value < 0x800) return 0;
        unit = static_cast<Char16>(value);
        return 3;
    }
    return 0;
}

// The most units a String holds: its size and the NUL must both be counted in an unsigned int.
constexpr unsigned int kMostUnits = std::numeric_limits<unsigned int>::max() - 1;

// Text that cannot be counted cannot be stored either: it fails as an exhausted allocation would, the one
// exception the library lets through.
unsigned int checkedSum(unsigned int size, std::size_t added) {
    if (added > kMostUnits - size) throw std::bad_alloc();
    return size + static_cast<unsigned int>(added);
}

// Two fixed-size moves that may overlap, from both ends of the bytes, of which there are Chunk to 2 * Chunk.
template <std::size_t Chunk>
void copyEnds(unsigned char* to, const unsigned char* from, std::size_t bytes) {
    std::memcpy(to, from, Chunk);
    std::memcpy(to + bytes - Chunk, from + bytes - Chunk, Chunk);
}

constexpr std::size_t kShortCopyBytes = 64;
static_assert(String::kInlineCapacity * sizeof(Char16) <= kShortCopyBytes, "inline text copies as a short copy");

// Copies units between storages that do not overlap; short text, as every inline one, without a library call.
void copyUnits(Char16* to, const Char16* from, std::size_t count) {
    const std::size_t bytes = count * sizeof(Char16);
    auto* target = reinterpret_cast<unsigned char*>(to);
    const auto* source = reinterpret_cast<const unsigned char*>(from);
    if (bytes > kShortCopyBytes) {
        std::memcpy(target, source, bytes);
    } else if (bytes >= 32) {
        copyEnds<32>(target, source, bytes);
    } else if (bytes >= 16) {
        copyEnds<16>(target, source, bytes);
    } else if (bytes >= 8) {
        copyEnds<8>(target, source, bytes);
    } else if (bytes >= 4) {
        copyEnds<4>(target, source, bytes);
    } else if (bytes >= 2) {
        copyEnds<2>(target, source, bytes);
    }
}

Char16 foldAsciiCase(Char16 unit) {
    return (unit >= u'A' && unit <= u'Z') ? static_cast<Char16>(unit + (u'a' - u'A')) : unit;
}

}  // namespace

String::String(const char* narrow) { appendNarrow(narrow); }

String::String(const Char16* ucs2) {
    if (ucs2 != nullptr) copyOf(ucs2, checkedSum(0, std::char_traits<Char16>::length(ucs2)));
}

#if defined(_WIN32)
String::String(const char16_t* ucs2) {
    if (ucs2 == nullptr) return;
    const unsigned int length = checkedSum(0, std::char_traits<char16_t>::length(ucs2));
    reserve(length);
    Char16* text = units();
    for (unsigned int i = 0; i < length; ++i) text[i] = static_cast<Char16>(ucs2[i]);
    text[length] = 0;
    size_ = length;
}
#endif

String::String(const Char16* ucs2, unsigned int length) {
    if (ucs2 != nullptr) copyOf(ucs2, checkedSum(0, length));
}

String& String::operator=(String&& other) noexcept {
    if (this == &other) return *this;
    if (!isInline()) delete[] heap_;
    size_ = other.size_;
    heapCapacity_ = other.heapCapacity_;
    if (other.isInline()) {
        copyInline(other);
    } else {
        heap_ = other.heap_;
    }
    other.becomeEmptyInline();
    return *this;
}

void String::copyOf(const Char16* source, unsigned int count) {
    Char16* text = inline_;
    if (count > kInlineCapacity) {
        text = new Char16[count + 1];
        heap_ = text;
        heapCapacity_ = count;
    }
    copyUnits(text, source, count);
    text[count] = 0;
    size_ = count;
}

void String::reserve(unsigned int wanted) {
    if (wanted <= capacity()) return;
    Char16* allocation = new Char16[wanted + 1];
    copyUnits(allocation, getUCS2Buffer(), size_ + 1);
    if (!isInline()) delete[] heap_;
    heap_ = allocation;
    heapCapacity_ = wanted;
}

unsigned int String::grownCapacity(unsigned int needed) const {
    const unsigned int current = capacity();
    if (needed <= current || size_ == 0) return needed;
    const unsigned int doubled = current > kMostUnits / 2 ? kMostUnits : 2 * current;
    return needed > doubled ? needed : doubled;
}

void String::assign(const Char16* source, unsigned int count) {
    if (count > capacity()) {
        Char16* allocation = new Char16[count + 1];
        if (!isInline()) delete[] heap_;
        heap_ = allocation;
        heapCapacity_ = count;
    }
    Char16* text = units();
    copyUnits(text, source, count);
    text[count] = 0;
    size_ = count;
}

void String::append(const Char16* source, unsigned int count) {
    const unsigned int total = checkedSum(size_, count);
    if (total > capacity()) {
        // The source may be this string's own text: the old storage is freed only after it was copied.
        const unsigned int newCapacity = grownCapacity(total);
        Char16* allocation = new Char16[newCapacity + 1];
        copyUnits(allocation, getUCS2Buffer(), size_);
        copyUnits(allocation + size_, source, count);
        if (!isInline()) delete[] heap_;
        heap_ = allocation;
        heapCapacity_ = newCapacity;
    } else {
        copyUnits(units() + size_, source, count);
    }
    units()[total] = 0;
    size_ = total;
}

// One pass that writes the units in place; only text that turns out not to be UTF-8 is written again.
void String::appendNarrow(const char* narrow) {
    if (narrow == nullptr) return;
    const std::size_t length = std::strlen(narrow);
    const unsigned int start = size_;
    // UTF-8 never gives more units than it has bytes.
    reserve(grownCapacity(checkedSum(start, length)));
    Char16* out = units() + start;
    const auto* bytes = reinterpret_cast<const unsigned char*>(narrow);
    std::size_t written = 0;
    for (std::size_t at = 0; at < length;) {
        if (bytes[at] < 0x80) {
            out[written++] = bytes[at++];
            continue;
        }
        Char16 unit = 0;
        const std::size_t used = decodeUtf8(bytes + at, length - at, unit);
        if (used == 0) {
            for (written = 0; written < length; ++written) out[written] = bytes[written];
            break;
        }
        out[written++] = unit;
        at += used;
    }
    out[written] = 0;
    size_ = start + static_cast<unsigned int>(written);
}

bool String::operator==(const char* narrow) const { return *this == String(narrow); }

int String::compareNoCase(const String& other) const {
    const Char16* mine = getUCS2Buffer();
    const Char16* theirs = other.getUCS2Buffer();
    const unsigned int common = size_ < other.size_ ? size_ : other.size_;
    for (unsigned int i = 0; i < common; ++i) {
        const Char16 left = foldAsciiCase(mine[i]);
        const Char16 right = foldAsciiCase(theirs[i]);
        if (left != right) return left < right ? -1 : 1;
    }
    if (size_ == other.size_) return 0;
    return size_ < other.size_ ? -1 : 1;
}

String& String::append(const String& other) {
    append(other.getUCS2Buffer(), other.size_);
    return *this;
}

String& String::append(const char* narrow) {
    appendNarrow(narrow);
    return *this;
}

CString String::getLowerByteString() const {
    const Char16* text = getUCS2Buffer();
    std::string narrow(size_, '\0');
    for (unsigned int i = 0; i < size_; ++i) narrow[i] = static_cast<char>(text[i] & 0xFF);
    return CString(std::move(narrow));
}

CString String::getUTF8String() const {
    const Char16* text = getUCS2Buffer();
    std::string narrow;
    narrow.reserve(size_);
    for (unsigned int i = 0; i < size_; ++i) {
        const unsigned value = static_cast<unsigned>(text[i]) & 0xFFFFu;
        if (value < 0x80) {
            narrow.push_back(static_cast<char>(value));
        } else if (value < 0x800) {
            narrow.push_back(static_cast<char>(0xC0 | (value >> 6)));
            narrow.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        } else {
            narrow.push_back(static_cast<char>(0xE0 | (value >> 12)));
            narrow.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
            narrow.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        }
    }
    return CString(std::move(narrow));
}

String operator+(const char* narrow, const String& text) {
    String result(narrow);
    result.append(text);
    return result;
}

String operator+(const String& text, const char* narrow) {
    String result(text);
    result.append(narrow);
    return result;
}

String operator+(const String& left, const String& right) {
    String result(left);
    result.append(right);
    return result;
}

}  // namespace zol
