#pragma once

#include <cstdint>
#include <string>

#include "CaptureFileOutput.h"
#include "CaptureFileWriter.h"

namespace duzaviv {

// A pcapng file being written, to a file or to standard output ("-"): a section header naming this tool, one
// Ethernet interface (the adapter's name, nanosecond time stamps), an enhanced packet block per frame (with its
// direction in the packet's flags when it is known), and at the
// close an interface statistics block with the capture's start and end and, when known, the adapter's counts.
// Written in the machine's byte order, which the section header tells readers.
class PcapngFile : public CaptureFileWriter {
public:
    static constexpr const char* kApplication = "duzaviv";

    // adapter: the interface's name, none when empty. startNs: when the capture began. Throws ToolError when the
    // file cannot be created.
    PcapngFile(const std::string& path, std::uint32_t snapLength, const std::string& adapter, std::uint64_t startNs);

    void flush() override { output_.flush(); }
    bool pending() const override { return output_.pending(); }
    void close(const Statistics& statistics) override;
    bool readerGone() const override { return output_.readerGone(); }
    std::uint64_t size() const override { return output_.size(); }

private:
    void writeFrame(const std::uint8_t* frame, std::uint32_t captured, std::uint32_t length, std::uint64_t timeNs,
                    CaptureDirection direction) override;
    void writeSectionHeader();
    void writeInterfaceDescription(std::uint32_t snapLength, const std::string& adapter);
    void writeStatistics(const Statistics& statistics);

    CaptureFileOutput output_;
    std::uint64_t startNs_;
};

}  // namespace duzaviv
