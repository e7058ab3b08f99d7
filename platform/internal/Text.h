#pragma once

#include <string>

#include "platform/Types.h"

namespace platform {

// UTF-16 text of the Win32 interface against the UTF-8 names of the host.
class Text {
public:
    // Units before the terminator.
    static std::size_t length(LPCWSTR text);
    // False for text with an unpaired surrogate, which no host name can hold.
    static bool toUtf8(const char16_t* text, std::size_t units, std::string* out);
    static bool toUtf8(const std::u16string& text, std::string* out) { return toUtf8(text.data(), text.size(), out); }
    // Unpaired surrogates become U+FFFD, as fromUtf8 does with bytes that are not UTF-8.
    static std::string toUtf8Replacing(const std::u16string& text);
    // Bytes that are not UTF-8 become U+FFFD.
    static std::u16string fromUtf8(const std::string& text);
    // ASCII letters folded to upper case; Windows' object names compare this way.
    static std::u16string upper(const std::u16string& text);
};

}  // namespace platform
