#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace duzaviv {

// A classic pcap file read record by record, from a file or from standard input ("-"): either byte order,
// microsecond or nanosecond time stamps. Only Ethernet captures are taken.
class PcapReader {
public:
    struct Record {
        const std::uint8_t* data = nullptr;  // valid until the next call of next()
        std::uint32_t captured = 0;
        std::uint32_t length = 0;  // on the wire
        std::uint64_t timeNs = 0;  // since 1970
    };

    // Throws ToolError when the file cannot be opened or is not an Ethernet pcap file.
    explicit PcapReader(const std::string& path);
    ~PcapReader();
    PcapReader(const PcapReader&) = delete;
    PcapReader& operator=(const PcapReader&) = delete;

    // False at the end of the file; throws ToolError when a record is cut short or claims an impossible size.
    bool next(Record* record);

    std::uint32_t snapLength() const { return snapLength_; }
    bool nanoseconds() const { return nanoseconds_; }

private:
    std::uint32_t field(const std::uint8_t* bytes) const;
    [[noreturn]] void damaged(const std::string& what) const;

    std::string path_;
    std::FILE* file_;
    bool swapped_ = false;
    bool nanoseconds_ = false;
    std::uint32_t snapLength_ = 0;
    unsigned long records_ = 0;
    std::vector<std::uint8_t> data_;
};

}  // namespace duzaviv
