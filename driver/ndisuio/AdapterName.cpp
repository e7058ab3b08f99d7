#include "driver/ndisuio/AdapterName.h"

#include <cstdint>
#include <vector>

namespace platform {
namespace ndisuio {
namespace {

constexpr std::size_t kUnitBytes = 2;
const char kDevicePrefix[] = "\\DEVICE\\";
constexpr std::size_t kDevicePrefixLength = sizeof kDevicePrefix - 1;
constexpr char32_t kReplacement = 0xFFFD;  // a lone surrogate cannot name an interface, and this keeps it so

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

char16_t asciiUpper(char16_t unit) { return unit >= u'a' && unit <= u'z' ? unit - u'a' + u'A' : unit; }

bool hasDevicePrefix(const std::vector<char16_t>& units) {
    if (units.size() < kDevicePrefixLength) return false;
    for (std::size_t i = 0; i < kDevicePrefixLength; ++i) {
        if (asciiUpper(units[i]) != static_cast<char16_t>(kDevicePrefix[i])) return false;
    }
    return true;
}

void appendUtf8(char32_t point, std::string* out) {
    if (point < 0x80) {
        out->push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out->push_back(static_cast<char>(0xC0 | point >> 6));
        out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | point >> 12));
        out->push_back(static_cast<char>(0x80 | (point >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | point >> 18));
        out->push_back(static_cast<char>(0x80 | (point >> 12 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (point >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

}  // namespace

bool AdapterName::parse(const void* payload, std::size_t bytes, std::string* interfaceName) {
    if (bytes % kUnitBytes != 0 || bytes / kUnitBytes > kMostCharacters) return false;
    if (bytes > 0 && payload == nullptr) return false;
    std::vector<char16_t> units(bytes / kUnitBytes);
    const auto* raw = static_cast<const std::uint8_t*>(payload);
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(raw[i * kUnitBytes] | raw[i * kUnitBytes + 1] << 8);
    }
    const std::size_t start = hasDevicePrefix(units) ? kDevicePrefixLength : 0;
    std::string name;
    for (std::size_t i = start; i < units.size(); ++i) {
        char32_t point = units[i];
        if (isHighSurrogate(units[i]) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            point = 0x10000 + ((units[i] - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (isHighSurrogate(units[i]) || isLowSurrogate(units[i])) {
            point = kReplacement;
        }
        appendUtf8(point, &name);
    }
    *interfaceName = name;
    return true;
}

}  // namespace ndisuio
}  // namespace platform
