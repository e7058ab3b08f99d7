#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PcapReader.h"
#include "SendOptions.h"
#include "duzAviv/NdisDriver.h"

namespace duzaviv {

class LinuxAdapter;

// `duzaviv send -r FILE`: the frames of a pcap file written on an adapter in their order, at the file's own pace
// (each as long after the first frame sent as its time stamp says, optionally faster or slower), at a fixed rate of
// frames or of bits, or as fast as the adapter takes them; once or looped, within a count of frames and a time.
class FrameReplay {
public:
    FrameReplay(const SendOptions& options, const LinuxAdapter& adapter);
    // Prints what was sent, as tcpreplay reports it; throws ToolError when the file or the adapter fails.
    int run();

private:
    // What ended a pass over the file.
    enum class PassEnd { FileEnd, Stop };

    // The file read again for the next pass; false when a stop signal came meanwhile.
    bool reopen(std::unique_ptr<PcapReader>* reader) const;
    PassEnd sendPass(PcapReader& reader, duzAviv::NdisDriver& driver);
    // When the record is due on the steady clock, by the pace asked for.
    std::uint64_t dueTime(const PcapReader::Record& record, std::uint64_t now) const;
    // Waits until due, printing the reports that fall due meanwhile; false when the replay must stop first (a
    // stop signal, or due beyond the end of --duration).
    bool waitForTurn(std::uint64_t due);
    void send(const PcapReader::Record& record, duzAviv::NdisDriver& driver, std::uint64_t now);
    bool limitReached() const;
    // At top speed with nothing to report while it runs, frames after the first go in runs of one bulk write each.
    bool runsAllowed() const;
    // Takes a copy of the record into the run, writing the run first when it is full.
    void addToRun(const PcapReader::Record& record, duzAviv::NdisDriver& driver);
    // Writes the frames of the run; throws ToolError when the adapter refuses one.
    void writeRun(duzAviv::NdisDriver& driver);
    [[noreturn]] void refused(unsigned long long frameNumber, unsigned long error) const;

    void printPassStart(unsigned long pass) const;
    void printInterim(std::uint64_t now);
    void printSummary(std::uint64_t end) const;

    const SendOptions& options_;
    const LinuxAdapter& adapter_;
    const unsigned int largest_;
    unsigned long long sent_ = 0;
    unsigned long long skipped_ = 0;
    unsigned long long bytes_ = 0;
    // Frames of a pcapng file's interfaces that are not Ethernet: of the passes done, and the reader of this one.
    unsigned long long passedOver_ = 0;
    const PcapReader* reader_ = nullptr;
    // The steady clock at the first frame sent; the pace and every time reported count from there.
    std::uint64_t start_ = 0;
    // The first frame sent in this pass over the file: the file's own pace counts from it.
    bool passStarted_ = false;
    std::uint64_t passStart_ = 0;
    std::uint64_t passFirstFileTime_ = 0;
    // The run not yet written: its frames' bytes one after the other, and each one's place there and number in the
    // file (for a report of a frame the adapter refused).
    struct RunFrame {
        std::size_t offset;
        unsigned int length;
        unsigned long long number;
    };
    std::vector<unsigned char> runBytes_;
    std::vector<RunFrame> run_;
    std::vector<duzAviv::FrameToWrite> runWrites_;
    std::uint64_t deadline_ = 0;   // with --duration
    std::uint64_t nextStats_ = 0;  // with --stats S
};

}  // namespace duzaviv
