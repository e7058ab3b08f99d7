#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace duzaviv {

// A classic pcap file (Ethernet link type) being written, with microsecond or nanosecond time stamps, to a file or
// to standard output ("-"). Records gather in a buffer of ours and go out in large writes when it fills, at flush()
// and at close(), so that a capture costs a system call per many frames rather than one per frame.
class PcapFile {
public:
    enum class Precision { Micro, Nano };

    static constexpr std::uint32_t kMagicMicro = 0xA1B2C3D4;
    static constexpr std::uint32_t kMagicNano = 0xA1B23C4D;
    static constexpr std::uint16_t kVersionMajor = 2;
    static constexpr std::uint16_t kVersionMinor = 4;
    static constexpr std::uint32_t kLinkTypeEthernet = 1;
    static constexpr std::size_t kBufferSize = 1 << 16;

    // Throws ToolError when the file cannot be created.
    PcapFile(const std::string& path, std::uint32_t snapLength, Precision precision);
    ~PcapFile();
    PcapFile(const PcapFile&) = delete;
    PcapFile& operator=(const PcapFile&) = delete;

    // The frame's first captured bytes of its length on the wire, which arrived timeNs nanoseconds after 1970.
    // Throws ToolError when the file cannot take them.
    void write(const std::uint8_t* frame, std::uint32_t captured, std::uint32_t length, std::uint64_t timeNs);
    // Hands everything written so far to the file; throws ToolError when that fails.
    void flush();
    bool pending() const { return used_ > 0; }
    // Flushes and closes; throws ToolError when anything failed to reach the file.
    void close();
    // True when the reader of standard output went away (a closed pipe): nothing more can be written.
    bool readerGone() const { return readerGone_; }

private:
    void put(const void* bytes, std::size_t size);
    void fail(int error);

    std::string path_;
    int fd_;
    bool ownsFd_;
    Precision precision_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
    bool readerGone_ = false;
};

}  // namespace duzaviv
