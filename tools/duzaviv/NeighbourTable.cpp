#include "NeighbourTable.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "InputText.h"

namespace duzaviv {

namespace {

const char kNeighboursPath[] = "/proc/net/arp";
// The entry's flag for a resolved address (linux/if_arp.h ATF_COM).
constexpr unsigned long kComplete = 0x02;

}  // namespace

std::string NeighbourTable::macFor(const std::string& adapter, const std::string& ipv4) {
    std::ifstream file(kNeighboursPath);
    std::ostringstream table;
    table << file.rdbuf();
    return macIn(table.str(), adapter, ipv4);
}

std::string NeighbourTable::macIn(const std::string& table, const std::string& adapter, const std::string& ipv4) {
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, hardwareType, flags, mac, mask, device;
        if (!(fields >> address >> hardwareType >> flags >> mac >> mask >> device)) continue;
        if (address != ipv4 || device != adapter) continue;
        if ((std::strtoul(flags.c_str(), nullptr, 16) & kComplete) == 0) return "";
        std::string canonical;
        return InputText::parseMAC(mac, &canonical) ? canonical : "";
    }
    return "";
}

}  // namespace duzaviv
