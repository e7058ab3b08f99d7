#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace duzaviv {

// Checks of text a user typed, done before the library sees it: the library's builders take any text and silently
// turn what they cannot parse into other addresses. Each returns false, leaving its output alone, on bad text.
class InputText {
public:
    // Six groups of two hex digits joined by colons; the result is upper case, as the library prints MACs.
    static bool parseMAC(const std::string& text, std::string* canonical);
    // A dotted quad; the result is the one text the library produces for that address (it matches by text).
    static bool parseIPv4(const std::string& text, std::string* canonical);
    // 0x-prefixed hex or decimal from 0x0600 (smaller values are 802.3 lengths), or ipv4, arp, ipv6, vlan.
    static bool parseEtherType(const std::string& text, std::uint16_t* etherType);
    // Pairs of hex digits; blanks and colons between bytes are ignored, an odd digit count is refused.
    static bool parseHexBytes(const std::string& text, std::vector<std::uint8_t>* bytes);
    // Decimal digits only, within [minimum, maximum].
    static bool parseUnsigned(const std::string& text, unsigned long minimum, unsigned long maximum,
                              unsigned long* value);
    // Seconds with an optional fraction, as ping's -i and -W take them, rounded to milliseconds in [minimumMs,
    // maximumMs].
    // Digits with an optional fraction, as tcpreplay's --mbps and --multiplier take them: above 0, at most maximum.
    static bool parsePositiveDecimal(const std::string& text, double maximum, double* value);
    static bool parseSeconds(const std::string& text, unsigned int minimumMs, unsigned int maximumMs,
                             unsigned int* milliseconds);
};

}  // namespace duzaviv
