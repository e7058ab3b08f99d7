#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "CaptureFileWriter.h"

namespace duzaviv {

// The files a capture writes under the name given with -w, rotated as tcpdump rotates them: a new file once the
// current one is larger than a size (-C), or once a number of seconds has passed (-G, the name then a strftime
// pattern), at most a number of them (-W: with a size, the names take that many digits and the oldest is written
// over; with seconds alone, the capture ends when the last is full). Rotation happens before a frame is written.
class CaptureFileSet {
public:
    struct Rotation {
        std::uint64_t largestSize = 0;  // bytes; 0: no rotation by size
        unsigned long seconds = 0;      // 0: no rotation by time
        unsigned long files = 0;        // 0: no limit
    };
    using Opener = std::function<std::unique_ptr<CaptureFileWriter>(const std::string& path)>;
    using Statistics = CaptureFileWriter::Statistics;

    // Opens the first file at once; nowSeconds: the wall clock's time. Throws ToolError as the opener does.
    CaptureFileSet(const std::string& name, const Rotation& rotation, const Opener& open, std::time_t nowSeconds);

    // Before a frame: moves on to the next file when its time or the current file's size says so, closing the
    // current one with the statistics. False when the number of files with -G is reached: nothing more is written.
    bool prepare(std::time_t nowSeconds, const std::function<Statistics()>& statistics);
    // The file frames go to; only while prepare() has not said the last is full.
    CaptureFileWriter& current() { return *file_; }
    const CaptureFileWriter& current() const { return *file_; }
    bool ended() const { return file_ == nullptr; }
    const std::string& currentName() const { return currentName_; }
    void close(const Statistics& statistics) {
        if (file_ != nullptr) file_->close(statistics);
    }

    // The name of file number count (counting from 0) begun at time start, as tcpdump makes it.
    static std::string fileName(const std::string& name, const Rotation& rotation, std::time_t start,
                                unsigned long count);

private:
    void openNext(std::time_t start, unsigned long count, const Statistics& statistics);

    const std::string name_;
    const Rotation rotation_;
    const Opener open_;
    std::unique_ptr<CaptureFileWriter> file_;
    std::string currentName_;
    std::time_t periodStart_;
    unsigned long periods_ = 0;
    unsigned long sizeCount_ = 0;
};

}  // namespace duzaviv
