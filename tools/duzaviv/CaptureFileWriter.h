#pragma once

#include <cstdint>

#include "CaptureRecord.h"

namespace duzaviv {

// A capture file being written frame by frame, in one format or another.
class CaptureFileWriter {
public:
    // What the adapter counted from the start of the capture, for a format that records it.
    struct Statistics {
        bool known = false;
        std::uint64_t received = 0;
        std::uint64_t dropped = 0;
    };

    virtual ~CaptureFileWriter() = default;

    // The frame's first captured bytes of its length on the wire, which arrived timeNs nanoseconds after 1970,
    // with its direction where the format keeps it. Throws ToolError when the file cannot take them.
    void write(const std::uint8_t* frame, std::uint32_t captured, std::uint32_t length, std::uint64_t timeNs,
               CaptureDirection direction = CaptureDirection::Unknown) {
        writeFrame(frame, captured, length, timeNs, direction);
    }
    // Hands everything written so far to the file; throws ToolError when that fails.
    virtual void flush() = 0;
    virtual bool pending() const = 0;
    // Ends the file (with the statistics where the format keeps them), flushes and closes it; throws ToolError when
    // anything failed to reach the file.
    virtual void close(const Statistics& statistics) = 0;
    // True when the reader of standard output went away (a closed pipe): nothing more can be written.
    virtual bool readerGone() const = 0;
    // The bytes of the file so far, those still buffered included.
    virtual std::uint64_t size() const = 0;

private:
    virtual void writeFrame(const std::uint8_t* frame, std::uint32_t captured, std::uint32_t length,
                            std::uint64_t timeNs, CaptureDirection direction) = 0;
};

}  // namespace duzaviv
