#pragma once

#include <cstring>

#include "zol/CString.h"
#include "zol/Export.h"
#include "zol/Types.h"

namespace zol {

// UCS-2 text, a value type: copies never share storage. Text of up to kInlineCapacity units lives inside the
// object itself, so addresses, MAC text and short names are made and copied without touching the heap.
class ZOL_API String {
public:
    static constexpr unsigned int kInlineCapacity = 23;

    static const String EMPTY;

    constexpr String() noexcept {}
    // Narrow text is read as UTF-8; a byte sequence that is not UTF-8 is taken byte for byte.
    String(const char* narrow);
    String(const Char16* ucs2);
    String(const Char16* ucs2, unsigned int length);
#if defined(_WIN32)
    // UTF-16 literals (u"..."): Char16 is wchar_t here, a distinct type of the same width.
    String(const char16_t* ucs2);
#endif

    String(const String& other) : size_(other.size_) {
        if (other.isInline()) {
            copyInline(other);
        } else {
            copyOf(other.heap_, other.size_);
        }
    }
    String(String&& other) noexcept : size_(other.size_), heapCapacity_(other.heapCapacity_) {
        if (other.isInline()) {
            copyInline(other);
        } else {
            heap_ = other.heap_;
        }
        other.becomeEmptyInline();
    }
    String& operator=(const String& other) {
        if (this != &other) assign(other.getUCS2Buffer(), other.size_);
        return *this;
    }
    String& operator=(String&& other) noexcept;
    ~String() {
        if (!isInline()) delete[] heap_;
    }

    unsigned int size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Char16 operator[](unsigned int index) const { return getUCS2Buffer()[index]; }

    bool operator==(const String& other) const {
        return size_ == other.size_ &&
               std::memcmp(getUCS2Buffer(), other.getUCS2Buffer(), size_ * sizeof(Char16)) == 0;
    }
    bool operator==(const char* narrow) const;
    bool operator!=(const String& other) const { return !(*this == other); }
    bool operator!=(const char* narrow) const { return !(*this == narrow); }
    // 0 when both texts are equal ignoring the case of ASCII letters; otherwise the sign of the first difference.
    int compareNoCase(const String& other) const;

    String& append(const String& other);
    String& append(const char* narrow);

    // NUL-terminated UCS-2 for wide system calls; valid while this string lives unchanged.
    const Char16* getUCS2Buffer() const { return isInline() ? inline_ : heap_; }
    CString getLowerByteString() const;
    CString getUTF8String() const;

private:
    bool isInline() const { return heapCapacity_ == 0; }
    Char16* units() { return isInline() ? inline_ : heap_; }
    unsigned int capacity() const { return isInline() ? kInlineCapacity : heapCapacity_; }

    // The whole buffer at a fixed size: a few register moves, cheaper than copying only the used units.
    void copyInline(const String& other) { std::memcpy(inline_, other.inline_, sizeof inline_); }
    // Fills a string under construction; inline when the text fits.
    void copyOf(const Char16* source, unsigned int count);
    void becomeEmptyInline() {
        size_ = 0;
        heapCapacity_ = 0;
        inline_[0] = 0;
    }

    // Room for at least capacity units and the NUL, keeping the text; may move it to a new allocation.
    void reserve(unsigned int capacity);
    // The capacity to reserve for needed units: exact for a first text, otherwise at least doubled.
    unsigned int grownCapacity(unsigned int needed) const;
    void assign(const Char16* source, unsigned int count);
    void append(const Char16* source, unsigned int count);
    void appendNarrow(const char* narrow);

    unsigned int size_ = 0;
    // The units the heap allocation holds before its NUL; 0 while the text is inline.
    unsigned int heapCapacity_ = 0;
    union {
        Char16* heap_;
        Char16 inline_[kInlineCapacity + 1] = {};
    };
};

ZOL_API String operator+(const char* narrow, const String& text);
ZOL_API String operator+(const String& text, const char* narrow);
ZOL_API String operator+(const String& left, const String& right);

}  // namespace zol
