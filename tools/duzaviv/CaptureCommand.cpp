#include "CaptureCommand.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "AdapterConnection.h"
#include "CaptureOptions.h"
#include "FrameSummary.h"
#include "LinuxAdapter.h"
#include "PcapFile.h"
#include "SignalFlag.h"
#include "ToolError.h"

namespace duzaviv {

namespace {

// How long one read may block, so that Ctrl-C is noticed soon.
constexpr unsigned int kReadSliceMs = 200;
// An Ethernet header and an 802.1Q tag beside the adapter's MTU.
constexpr unsigned int kFrameOverhead = 18;
constexpr unsigned int kSmallestSnapLength = 1514;

std::string clockText(const timeval& now) {
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[sizeof "00:00:00.000000"];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06ld", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long>(now.tv_usec));
    return text;
}

class CaptureRun {
public:
    CaptureRun(const CaptureOptions& options, const LinuxAdapter& adapter)
        : options_(options),
          adapter_(adapter),
          snapLength_(adapter.mtu() + kFrameOverhead > kSmallestSnapLength ? adapter.mtu() + kFrameOverhead
                                                                           : kSmallestSnapLength) {}

    int run() {
        AdapterConnection connection(adapter_.name(),
                                     options_.filtered ? options_.etherType : AdapterConnection::kEveryEtherType);
        if (!options_.file.empty()) file_.reset(new PcapFile(options_.file, snapLength_));
        std::fprintf(stderr, "listening on %s, link-type EN10MB (Ethernet), snapshot length %u bytes\n",
                     adapter_.name().c_str(), snapLength_);
        std::fflush(stderr);
        duzAviv::Packet buffer(snapLength_);
        while (!SignalFlag::raised() && (options_.count == 0 || taken_ < options_.count)) {
            const unsigned int length = connection.driver().ReadPacket(buffer, kReadSliceMs);
            if (length > 0) take(buffer, length);
        }
        if (file_) file_->close();
        std::fprintf(stderr, "%lu %s captured\n", taken_, taken_ == 1 ? "frame" : "frames");
        connection.close();
        return kExitSuccess;
    }

private:
    void take(const duzAviv::Packet& buffer, unsigned int length) {
        timeval now{};
        gettimeofday(&now, nullptr);
        ++taken_;
        if (file_) {
            file_->write(buffer.getData(), length, now.tv_sec, static_cast<std::uint32_t>(now.tv_usec));
            return;
        }
        const duzAviv::Packet frame(buffer.getData(), length);
        std::printf("%s %s\n", clockText(now).c_str(), FrameSummary::describe(frame).c_str());
        std::fflush(stdout);
    }

    const CaptureOptions& options_;
    const LinuxAdapter& adapter_;
    const unsigned int snapLength_;
    std::unique_ptr<PcapFile> file_;
    unsigned long taken_ = 0;
};

}  // namespace

int CaptureCommand::run(const std::vector<std::string>& arguments) {
    const CaptureOptions options = CaptureOptions::parse(arguments);
    if (options.help) {
        std::fputs(CaptureOptions::usage(), stdout);
        return kExitSuccess;
    }
    const LinuxAdapter adapter(options.adapter);
    SignalFlag::install();
    return CaptureRun(options, adapter).run();
}

}  // namespace duzaviv
