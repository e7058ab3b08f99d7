#include "InputText.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "contract/Ethernet.h"

namespace duzaviv {

namespace {

constexpr std::size_t kMACGroups = contract::ethernet::kMacLength;
constexpr std::size_t kMACTextLength = kMACGroups * 3 - 1;
constexpr unsigned long kFirstEtherType = 0x0600;
constexpr unsigned long kLastEtherType = 0xFFFF;
constexpr double kMillisecondsPerSecond = 1000.0;

struct NamedEtherType {
    const char* name;
    std::uint16_t value;
};
constexpr NamedEtherType kEtherTypeNames[] = {
    {"ipv4", contract::ethernet::kEtherTypeIPv4}, {"ip", contract::ethernet::kEtherTypeIPv4}, {"arp", contract::ethernet::kEtherTypeArp},
    {"vlan", contract::ethernet::kEtherTypeVlan}, {"ipv6", contract::ethernet::kEtherTypeIPv6},
};

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
}

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool InputText::parseMAC(const std::string& text, std::string* canonical) {
    if (text.size() != kMACTextLength) return false;
    std::string result = text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool separator = i % 3 == 2;
        if (separator ? text[i] != ':' : !isHex(text[i])) return false;
        result[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    }
    *canonical = result;
    return true;
}

bool InputText::parseIPv4(const std::string& text, std::string* canonical) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
    char buffer[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &address, buffer, sizeof buffer) == nullptr) return false;
    *canonical = buffer;
    return true;
}

bool InputText::parseEtherType(const std::string& text, std::uint16_t* etherType) {
    const std::string lower = lowerCase(text);
    for (const NamedEtherType& named : kEtherTypeNames) {
        if (lower == named.name) {
            *etherType = named.value;
            return true;
        }
    }
    unsigned long value = 0;
    if (lower.rfind("0x", 0) == 0) {
        const std::string digits = lower.substr(2);
        if (digits.empty() || digits.size() > 4) return false;
        for (char c : digits) {
            if (!isHex(c)) return false;
            value = value * 16 + static_cast<unsigned long>(hexValue(c));
        }
    } else if (!parseUnsigned(lower, 0, kLastEtherType, &value)) {
        return false;
    }
    if (value < kFirstEtherType || value > kLastEtherType) return false;
    *etherType = static_cast<std::uint16_t>(value);
    return true;
}

bool InputText::parseHexBytes(const std::string& text, std::vector<std::uint8_t>* bytes) {
    std::vector<std::uint8_t> result;
    int pendingDigit = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '\t' || c == '\n') {
            // A separator inside a byte would make "a b" into 0xAB.
            if (pendingDigit >= 0) return false;
            continue;
        }
        if (!isHex(c)) return false;
        if (pendingDigit < 0) {
            pendingDigit = hexValue(c);
        } else {
            result.push_back(static_cast<std::uint8_t>(pendingDigit * 16 + hexValue(c)));
            pendingDigit = -1;
        }
    }
    if (pendingDigit >= 0) return false;
    *bytes = std::move(result);
    return true;
}

bool InputText::parseUnsigned(const std::string& text, unsigned long minimum, unsigned long maximum,
                              unsigned long* value) {
    if (!allDigits(text)) return false;
    errno = 0;
    const unsigned long parsed = std::strtoul(text.c_str(), nullptr, 10);
    if (errno == ERANGE || parsed < minimum || parsed > maximum) return false;
    *value = parsed;
    return true;
}

namespace {

// Digits with at most one point: strtod alone would also take hex, exponents, "inf" and leading blanks.
bool isPlainDecimal(const std::string& text) {
    bool seenDigit = false;
    bool seenPoint = false;
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            seenDigit = true;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            return false;
        }
    }
    return seenDigit;
}

}  // namespace

bool InputText::parsePositiveDecimal(const std::string& text, double maximum, double* value) {
    if (!isPlainDecimal(text)) return false;
    const double number = std::strtod(text.c_str(), nullptr);
    if (!(number > 0) || number > maximum) return false;
    *value = number;
    return true;
}

bool InputText::parseSeconds(const std::string& text, unsigned int minimumMs, unsigned int maximumMs,
                             unsigned int* milliseconds) {
    if (!isPlainDecimal(text)) return false;
    const double seconds = std::strtod(text.c_str(), nullptr);
    const double rounded = std::round(seconds * kMillisecondsPerSecond);
    if (rounded < minimumMs || rounded > maximumMs) return false;
    *milliseconds = static_cast<unsigned int>(rounded);
    return true;
}

}  // namespace duzaviv
