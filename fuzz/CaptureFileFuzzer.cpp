// The capture file readers over any bytes: each input is a file, read to its end or to the damage it reports.
// Whatever it holds, reading it never crashes or reads outside what was read, no record is larger than an Ethernet
// capture may keep, and every record read comes back the same through both writers and the readers again.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PcapFile.h"
#include "PcapReader.h"
#include "PcapngFile.h"
#include "ToolError.h"

namespace {

using duzaviv::PcapReader;

constexpr std::uint32_t kLargestFrame = 262144;
constexpr std::uint64_t kNanosecondsPerMicrosecond = 1000;

struct Frame {
    std::vector<std::uint8_t> bytes;
    std::uint32_t length;
    std::uint64_t timeNs;
    duzaviv::CaptureDirection direction;
};

void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property violated: %s\n", property);
    __builtin_trap();
}

// A file in memory that the readers and writers open by name, as they open any file.
class MemoryFile {
public:
    explicit MemoryFile(const char* name) : fd_(memfd_create(name, MFD_CLOEXEC)) {
        require(fd_ >= 0, "memfd_create");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { close(fd_); }
    void fill(const std::uint8_t* data, std::size_t size) {
        require(ftruncate(fd_, 0) == 0, "ftruncate");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t written = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            require(written > 0, "pwrite");
            done += static_cast<std::size_t>(written);
        }
    }
    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

MemoryFile* input;
MemoryFile* copy;

// Every frame up to the end or the damage; true when the file read to its end.
bool readAll(const std::string& path, std::vector<Frame>* frames, std::size_t inputSize) {
    try {
        PcapReader reader(path);
        PcapReader::Record record;
        while (reader.next(&record)) {
            require(record.captured <= kLargestFrame, "no record beyond the largest frame");
            require(record.captured == 0 || record.data != nullptr, "a record's bytes are there");
            require(record.captured <= inputSize, "no record larger than the file");
            frames->push_back({std::vector<std::uint8_t>(record.data, record.data + record.captured), record.length,
                               record.timeNs, record.direction});
        }
        return true;
    } catch (const duzaviv::ToolError&) {
        return false;
    }
}

// directions: whether the format keeps them.
void requireSame(const std::vector<Frame>& written, const std::vector<Frame>& read, bool microseconds,
                 bool directions, const char* property) {
    require(read.size() == written.size(), property);
    for (std::size_t i = 0; i < read.size(); ++i) {
        require(read[i].bytes == written[i].bytes && read[i].length == written[i].length, property);
        const std::uint64_t time = microseconds ? written[i].timeNs / kNanosecondsPerMicrosecond * kNanosecondsPerMicrosecond
                                                : written[i].timeNs;
        require(read[i].timeNs == time, property);
        const duzaviv::CaptureDirection direction = directions ? written[i].direction : duzaviv::CaptureDirection::Unknown;
        require(read[i].direction == direction, property);
    }
}

// Times past 2106 do not fit a classic pcap file's 32-bit seconds.
bool fitsClassicPcap(const std::vector<Frame>& frames) {
    for (const Frame& frame : frames) {
        if (frame.timeNs / 1000000000 > 0xFFFFFFFFull) return false;
    }
    return true;
}

void writeBack(const std::vector<Frame>& frames) {
    {
        duzaviv::PcapngFile file(copy->path(), kLargestFrame, "fuzz0", 0);
        for (const Frame& frame : frames) {
            file.write(frame.bytes.data(), static_cast<std::uint32_t>(frame.bytes.size()), frame.length, frame.timeNs,
                       frame.direction);
        }
        file.close(duzaviv::CaptureFileWriter::Statistics());
    }
    std::vector<Frame> again;
    require(readAll(copy->path(), &again, ~std::size_t{0}), "a written pcapng file reads to its end");
    requireSame(frames, again, false, true, "pcapng gives back what it was given");
    if (!fitsClassicPcap(frames)) return;
    {
        duzaviv::PcapFile file(copy->path(), kLargestFrame, duzaviv::PcapFile::Precision::Nano);
        for (const Frame& frame : frames) {
            file.write(frame.bytes.data(), static_cast<std::uint32_t>(frame.bytes.size()), frame.length, frame.timeNs,
                       frame.direction);
        }
        file.close();
    }
    again.clear();
    require(readAll(copy->path(), &again, ~std::size_t{0}), "a written pcap file reads to its end");
    requireSame(frames, again, false, false, "pcap gives back what it was given");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    input = new MemoryFile("capture-input");
    copy = new MemoryFile("capture-copy");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    input->fill(data, size);
    std::vector<Frame> frames;
    readAll(input->path(), &frames, size);
    writeBack(frames);
    return 0;
}
