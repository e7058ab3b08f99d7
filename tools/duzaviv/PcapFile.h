#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "CaptureFileOutput.h"
#include "CaptureFileWriter.h"

namespace duzaviv {

// A classic pcap file (Ethernet link type) being written, with microsecond or nanosecond time stamps, to a file or
// to standard output ("-").
class PcapFile : public CaptureFileWriter {
public:
    enum class Precision { Micro, Nano };

    static constexpr std::uint32_t kMagicMicro = 0xA1B2C3D4;
    static constexpr std::uint32_t kMagicNano = 0xA1B23C4D;
    static constexpr std::uint16_t kVersionMajor = 2;
    static constexpr std::uint16_t kVersionMinor = 4;
    static constexpr std::uint32_t kLinkTypeEthernet = 1;
    static constexpr std::size_t kBufferSize = CaptureFileOutput::kBufferSize;

    // Throws ToolError when the file cannot be created.
    PcapFile(const std::string& path, std::uint32_t snapLength, Precision precision);

    void flush() override { output_.flush(); }
    bool pending() const override { return output_.pending(); }
    // The format keeps no statistics.
    void close(const Statistics&) override { output_.close(); }
    void close() { output_.close(); }
    bool readerGone() const override { return output_.readerGone(); }
    std::uint64_t size() const override { return output_.size(); }

private:
    // The format has no place for the direction.
    void writeFrame(const std::uint8_t* frame, std::uint32_t captured, std::uint32_t length, std::uint64_t timeNs,
                    CaptureDirection) override;

    CaptureFileOutput output_;
    Precision precision_;
};

}  // namespace duzaviv
