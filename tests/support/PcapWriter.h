#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace testing_support {

// Writes Ethernet frames to a classic pcap file (link type 1), one record per frame.
class PcapWriter {
public:
    using Frame = std::vector<std::uint8_t>;

    explicit PcapWriter(const std::string& path);
    void write(const std::uint8_t* frame, std::size_t size);
    void write(const Frame& frame) { write(frame.data(), frame.size()); }
    // Flushes; false when anything failed to reach the file.
    bool close();

    static bool writeFile(const std::string& path, const std::vector<Frame>& frames);

private:
    void put32(std::uint32_t value);
    void put16(std::uint16_t value);

    std::ofstream file_;
    std::uint32_t records_ = 0;
};

}  // namespace testing_support
