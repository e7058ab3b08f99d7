#include "zol/String.h"

#include <cstring>

namespace zol {

const String String::EMPTY;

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

std::basic_string<Char16> widen(const char* narrow) {
    std::basic_string<Char16> wide;
    if (narrow == nullptr) return wide;
    const auto* bytes = reinterpret_cast<const unsigned char*>(narrow);
    const std::size_t length = std::strlen(narrow);
    wide.reserve(length);
    bool isUtf8 = true;
    for (std::size_t at = 0; at < length;) {
        Char16 unit = 0;
        const std::size_t used = decodeUtf8(bytes + at, length - at, unit);
        if (used == 0) {
            isUtf8 = false;
            break;
        }
        wide.push_back(unit);
        at += used;
    }
    if (!isUtf8) wide.assign(bytes, bytes + length);
    return wide;
}

Char16 foldAsciiCase(Char16 unit) {
    return (unit >= u'A' && unit <= u'Z') ? static_cast<Char16>(unit + (u'a' - u'A')) : unit;
}

}  // namespace

String::String(const char* narrow) : text_(widen(narrow)) {}

String::String(const Char16* ucs2) {
    if (ucs2 != nullptr) text_ = ucs2;
}

#if defined(_WIN32)
String::String(const char16_t* ucs2) {
    if (ucs2 == nullptr) return;
    for (; *ucs2 != 0; ++ucs2) text_.push_back(static_cast<Char16>(*ucs2));
}
#endif

String::String(const Char16* ucs2, unsigned int length) {
    if (ucs2 != nullptr) text_.assign(ucs2, length);
}

bool String::operator==(const char* narrow) const { return text_ == widen(narrow); }

int String::compareNoCase(const String& other) const {
    const std::size_t common = text_.size() < other.text_.size() ? text_.size() : other.text_.size();
    for (std::size_t i = 0; i < common; ++i) {
        const Char16 mine = foldAsciiCase(text_[i]);
        const Char16 theirs = foldAsciiCase(other.text_[i]);
        if (mine != theirs) return mine < theirs ? -1 : 1;
    }
    if (text_.size() == other.text_.size()) return 0;
    return text_.size() < other.text_.size() ? -1 : 1;
}

String& String::append(const String& other) {
    text_.append(other.text_);
    return *this;
}

String& String::append(const char* narrow) {
    text_.append(widen(narrow));
    return *this;
}

CString String::getLowerByteString() const {
    std::string narrow;
    narrow.reserve(text_.size());
    for (Char16 unit : text_) narrow.push_back(static_cast<char>(unit & 0xFF));
    return CString(std::move(narrow));
}

CString String::getUTF8String() const {
    std::string narrow;
    narrow.reserve(text_.size());
    for (Char16 unit : text_) {
        const unsigned value = static_cast<unsigned>(unit) & 0xFFFFu;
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
