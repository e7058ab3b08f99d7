#pragma once

#include <string>

#include "SendOptions.h"

namespace duzaviv {

class LinuxAdapter;

// `duzaviv send -r FILE`: the frames of a pcap file written on an adapter in their order, at the file's own pace
// (each as long after the first as its time stamp says), at a fixed rate, or as fast as the adapter takes them.
class FrameReplay {
public:
    FrameReplay(const SendOptions& options, const LinuxAdapter& adapter);
    // Prints what was sent; throws ToolError when the file or the adapter fails.
    int run();

private:
    const SendOptions& options_;
    const LinuxAdapter& adapter_;
};

}  // namespace duzaviv
