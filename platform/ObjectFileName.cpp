#include "platform/internal/ObjectFileName.h"

#include <cstdint>
#include <cstdio>

namespace platform {
namespace {

// Well below NAME_MAX (255 bytes), leaving room for the suffixes (".lock") that callers append.
constexpr std::size_t kLongestEncoding = 200;
constexpr std::size_t kKeptPrefix = 160;
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
// A second, independent hash: a different start and the 64-bit golden-ratio multiplier.
constexpr std::uint64_t kSecondOffset = 0x84222325cbf29ce4ull;
constexpr std::uint64_t kSecondPrime = 0x9e3779b97f4a7c15ull;

bool standsForItself(char16_t unit) {
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9') ||
           unit == u'-' || unit == u'_';
}

std::uint64_t hash(const std::u16string& name, std::uint64_t offset, std::uint64_t prime) {
    std::uint64_t value = offset;
    for (char16_t unit : name) {
        value ^= static_cast<std::uint64_t>(unit);
        value *= prime;
    }
    return value;
}

std::string hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

std::string ObjectFileName::encode(const std::u16string& name) {
    if (name.empty() || name.find(u'\0') != std::u16string::npos) return "";
    std::string encoded;
    for (char16_t unit : name) {
        if (standsForItself(unit)) {
            encoded.push_back(static_cast<char>(unit));
            continue;
        }
        char escape[6];
        std::snprintf(escape, sizeof escape, "%%%04X", static_cast<unsigned>(unit));
        encoded += escape;
    }
    if (encoded.size() <= kLongestEncoding) return encoded;
    return encoded.substr(0, kKeptPrefix) + "~" + hex(hash(name, kFnvOffset, kFnvPrime)) +
           hex(hash(name, kSecondOffset, kSecondPrime));
}

}  // namespace platform
