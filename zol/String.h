#pragma once

#include <string>

#include "zol/CString.h"
#include "zol/Export.h"
#include "zol/Types.h"

namespace zol {

// UCS-2 text, a value type: copies never share storage.
class ZOL_API String {
public:
    static const String EMPTY;

    String() = default;
    // Narrow text is read as UTF-8; a byte sequence that is not UTF-8 is taken byte for byte.
    String(const char* narrow);
    String(const Char16* ucs2);
    String(const Char16* ucs2, unsigned int length);
#if defined(_WIN32)
    // UTF-16 literals (u"..."): Char16 is wchar_t here, a distinct type of the same width.
    String(const char16_t* ucs2);
#endif

    unsigned int size() const { return static_cast<unsigned int>(text_.size()); }
    bool empty() const { return text_.empty(); }
    Char16 operator[](unsigned int index) const { return text_[index]; }

    bool operator==(const String& other) const { return text_ == other.text_; }
    bool operator==(const char* narrow) const;
    bool operator!=(const String& other) const { return !(*this == other); }
    bool operator!=(const char* narrow) const { return !(*this == narrow); }
    // 0 when both texts are equal ignoring the case of ASCII letters; otherwise the sign of the first difference.
    int compareNoCase(const String& other) const;

    String& append(const String& other);
    String& append(const char* narrow);

    // NUL-terminated UCS-2 for wide system calls; valid while this string lives unchanged.
    const Char16* getUCS2Buffer() const { return text_.c_str(); }
    CString getLowerByteString() const;
    CString getUTF8String() const;

private:
    std::basic_string<Char16> text_;
};

ZOL_API String operator+(const char* narrow, const String& text);
ZOL_API String operator+(const String& text, const char* narrow);
ZOL_API String operator+(const String& left, const String& right);

}  // namespace zol
