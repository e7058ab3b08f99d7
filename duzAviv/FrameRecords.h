#pragma once

#include <cstring>

#include "duzAviv/Win32.h"
// After the types it uses.
#include "contract/NdisuioIoctl.h"

namespace duzAviv {

// The frames that IOCTL_NDISUIO_READ_WAITING_FRAMES leaves in a buffer: each an NDISUIO_FRAME_RECORD and then its
// bytes, the next record at the following multiple of NDISUIO_FRAME_RECORD_ALIGNMENT. Inline, since a batched read
// looks at one record a frame.
class FrameRecords {
public:
    static constexpr unsigned int kRecordBytes = sizeof(NDISUIO_FRAME_RECORD);

    struct Frame {
        unsigned int offset;             // where its bytes start in the buffer
        unsigned int length;             // its bytes there
        unsigned long long arrivalTime;  // the kernel's arrival time, nanoseconds since 1970-01-01 UTC
        // Where the record after this frame starts.
        unsigned int next() const { return aligned(offset + length); }
    };

    // The frame whose record starts at position in buffer's first filled bytes; false unless a whole record and
    // all of its frame's bytes lie there.
    static bool at(const unsigned char* buffer, unsigned int filled, unsigned int position, Frame* frame) {
        if (position > filled || filled - position < kRecordBytes) return false;
        NDISUIO_FRAME_RECORD record;
        std::memcpy(&record, buffer + position, kRecordBytes);
        if (record.Length > filled - position - kRecordBytes) return false;
        *frame = {position + kRecordBytes, record.Length, record.ArrivalTime};
        return true;
    }

    // Moves the frame's record and bytes to position to, at or before where its record starts; where the record
    // after it then goes.
    static unsigned int moveTo(unsigned char* buffer, const Frame& frame, unsigned int to) {
        std::memmove(buffer + to, buffer + frame.offset - kRecordBytes, kRecordBytes + frame.length);
        return aligned(to + kRecordBytes + frame.length);
    }

private:
    static unsigned int aligned(unsigned int position) {
        return (position + NDISUIO_FRAME_RECORD_ALIGNMENT - 1) / NDISUIO_FRAME_RECORD_ALIGNMENT *
               NDISUIO_FRAME_RECORD_ALIGNMENT;
    }
};

}  // namespace duzAviv
