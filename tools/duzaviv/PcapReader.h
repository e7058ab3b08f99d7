#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CaptureInput.h"
#include "CaptureRecord.h"
#include "PcapngReader.h"

namespace duzaviv {

// A capture file read frame by frame, from a file or from standard input ("-"); its first bytes tell its format,
// whatever its name: a classic pcap file (either byte order, microsecond or nanosecond time stamps, Ethernet only)
// or a pcapng file (see PcapngReader).
class PcapReader {
public:
    using Record = CaptureRecord;

    // Throws ToolError when the file cannot be opened or its beginning is neither format.
    explicit PcapReader(const std::string& path);
    PcapReader(const PcapReader&) = delete;
    PcapReader& operator=(const PcapReader&) = delete;

    // False at the end of the file; throws ToolError when a record is cut short or claims an impossible size.
    bool next(Record* record);

    std::uint32_t snapLength() const { return pcapng_ ? pcapng_->snapLength() : snapLength_; }
    bool nanoseconds() const { return pcapng_ ? pcapng_->nanoseconds() : nanoseconds_; }
    bool pcapng() const { return pcapng_ != nullptr; }
    // See CaptureInput::beforeWaiting.
    void beforeWaiting(std::function<void()> hook) { input_.beforeWaiting(std::move(hook)); }
    // Frames of a pcapng file's interfaces that are not Ethernet, passed over.
    unsigned long long skippedFrames() const { return pcapng_ ? pcapng_->skippedFrames() : 0; }

private:
    void readClassicHeader();
    bool nextClassic(Record* record);
    std::uint32_t field(const std::uint8_t* bytes) const;
    [[noreturn]] void damaged(const std::string& what) const;

    std::string path_;
    CaptureInput input_;
    std::unique_ptr<PcapngReader> pcapng_;
    bool swapped_ = false;
    bool nanoseconds_ = false;
    std::uint32_t snapLength_ = 0;
    unsigned long records_ = 0;
    std::vector<std::uint8_t> data_;
};

}  // namespace duzaviv
