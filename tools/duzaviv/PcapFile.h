#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace duzaviv {

// A classic pcap file (microsecond time stamps, Ethernet link type), written record by record and flushed after
// each, so that a capture that is killed still leaves every frame it took.
class PcapFile {
public:
    static constexpr std::uint32_t kMagic = 0xA1B2C3D4;
    static constexpr std::uint16_t kVersionMajor = 2;
    static constexpr std::uint16_t kVersionMinor = 4;
    static constexpr std::uint32_t kLinkTypeEthernet = 1;

    // Throws ToolError when the file cannot be created.
    PcapFile(const std::string& path, std::uint32_t snapLength);
    ~PcapFile();
    PcapFile(const PcapFile&) = delete;
    PcapFile& operator=(const PcapFile&) = delete;

    void write(const std::uint8_t* frame, std::uint32_t length, std::int64_t seconds, std::uint32_t microseconds);
    // Throws ToolError when anything failed to reach the file.
    void close();

private:
    void put(const void* bytes, std::size_t size);

    std::string path_;
    std::FILE* file_;
    bool failed_ = false;
};

}  // namespace duzaviv
