#include "CaptureLog.h"

#include <algorithm>
#include <fstream>

unsigned long long kernelDropsIn(const std::string& log) {
    std::ifstream file(log);
    for (std::string line; std::getline(file, line);) {
        std::string before = line.substr(0, std::min(line.find(" dropped by kernel"), line.size()));
        if (before.size() == line.size()) continue;
        const std::string packets = " packets";
        if (before.size() >= packets.size() && before.compare(before.size() - packets.size(), packets.size(), packets) == 0) {
            before.resize(before.size() - packets.size());
        }
        const std::size_t blank = before.find_last_of(' ');
        return std::stoull(before.substr(blank == std::string::npos ? 0 : blank + 1));
    }
    return 0;
}
