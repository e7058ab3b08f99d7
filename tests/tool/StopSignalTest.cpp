// Ctrl-C, SIGTERM and SIGHUP sent to the running tool while it waits on what it reads: a pipe whose writer stays
// silent, a file too large to finish soon, a filter that takes libpcap seconds to compile, an ARP reply that never
// comes; or on where it writes: a pipe nobody reads. Each must end the command within a second, through its normal
// path.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MixedFrames.h"
#include "Netns.h"
#include "Process.h"
#include "TempDir.h"
#include "TableRows.h"

namespace {

using testing_support::Netns;
using testing_support::Process;
using testing_support::TempDir;
using tool_testing::MixedFrame;

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kStopWithin{1000};
constexpr std::chrono::milliseconds kStartTimeout{15000};
constexpr std::chrono::milliseconds kEndTimeout{10000};
constexpr std::chrono::milliseconds kPollStep{10};
constexpr int kExitSuccess = 0;
constexpr int kExitNoAnswer = 1;
// A host of the pair's subnet that nobody owns.
const char kNobodyHost[] = "77";
constexpr std::uint64_t kBaseNs = 1700000000000000000ull;
constexpr std::size_t kFramesBeforeTheStop = 3;
// Far more than the tool can print in the second the test allows it: a tool that reads on after the signal shows.
// Some seconds of printing even when each frame costs the capture well under a microsecond.
constexpr std::size_t kBigFileRecords = 2000000;
// Alternatives that keep libpcap's optimiser busy for seconds.
constexpr int kSlowFilterTerms = 1500;
constexpr int kOnePage = 4096;
constexpr std::size_t kWritePiece = 1 << 20;
constexpr std::uint32_t kLargeFrameSize = 1514;
constexpr std::size_t kLargeFrameRecords = 64;

std::string fileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Waits, at most kStartTimeout, until the file holds at least count lines.
bool awaitLines(const std::string& path, std::size_t count) {
    const Clock::time_point deadline = Clock::now() + kStartTimeout;
    while (lineCount(fileText(path)) < count) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

// The first child process of pid, 0 when it has none within kStartTimeout.
pid_t awaitChild(pid_t pid) {
    const std::string children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    const Clock::time_point deadline = Clock::now() + kStartTimeout;
    for (;;) {
        std::istringstream text(fileText(children));
        pid_t child = 0;
        if (text >> child) return child;
        if (Clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(kPollStep);
    }
}

bool processExists(pid_t pid) { return kill(pid, 0) == 0; }

std::vector<MixedFrame> firstFrames() {
    std::vector<MixedFrame> frames;
    for (const MixedFrame& frame : tool_testing::mixedFrames()) {
        if (frame.sameLineAsTcpdump && frames.size() < kFramesBeforeTheStop) frames.push_back(frame);
    }
    return frames;
}

// A pcap file of many short records, written in one piece.
void writeBigFile(const std::string& path) {
    const std::uint32_t header[] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 1};
    std::uint8_t frame[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, 1, 0x88, 0xB5};
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(header), sizeof header);
    std::string bytes;
    for (std::size_t i = 0; i < kBigFileRecords; ++i) {
        const std::uint32_t record[] = {1700000000u + static_cast<std::uint32_t>(i / 1000000),
                                        static_cast<std::uint32_t>(i % 1000000), sizeof frame, sizeof frame};
        bytes.append(reinterpret_cast<const char*>(record), sizeof record);
        bytes.append(reinterpret_cast<const char*>(frame), sizeof frame);
        if (bytes.size() >= kWritePiece) {
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            bytes.clear();
        }
    }
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A pcap file of frames so large that the lines of one, as -X shows them, take more than a page.
void writeFileOfLargeFrames(const std::string& path) {
    const std::uint32_t header[] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 1};
    std::vector<std::uint8_t> frame(kLargeFrameSize, 0x5A);
    const std::uint8_t ethernet[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, 1, 0x88, 0xB5};
    std::copy(std::begin(ethernet), std::end(ethernet), frame.begin());
    std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
    for (std::size_t i = 0; i < kLargeFrameRecords; ++i) {
        const std::uint32_t record[] = {1700000000u, static_cast<std::uint32_t>(i), kLargeFrameSize, kLargeFrameSize};
        bytes.append(reinterpret_cast<const char*>(record), sizeof record);
        bytes.append(reinterpret_cast<const char*>(frame.data()), frame.size());
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string slowFilter() {
    std::string text;
    for (int i = 0; i < kSlowFilterTerms; ++i) {
        if (i > 0) text += " or ";
        text += "(host 198.18." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + " and port " +
                std::to_string(i + 1) + ")";
    }
    return text;
}

enum class Reader {
    CaptureFromOpenPipe,
    CaptureOfBigFile,
    FilterBeingCompiled,
    ReplayFromOpenPipe,
    SendAskingForMAC,
    LinesIntoAnUnreadPipe,
    FileIntoAnUnreadPipe,
    PingIntoAnUnreadPipe,
};

bool needsNamespaces(Reader reader) {
    return reader == Reader::ReplayFromOpenPipe || reader == Reader::SendAskingForMAC ||
           reader == Reader::PingIntoAnUnreadPipe;
}

// Waits, at most kStartTimeout, until the file holds at least size bytes.
// Until the file has begun, looked at without reading it: a capture's lines may grow it fast.
bool awaitBegun(const std::string& path) {
    const Clock::time_point deadline = Clock::now() + kStartTimeout;
    struct stat status{};
    while (stat(path.c_str(), &status) != 0 || status.st_size == 0) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

bool awaitSize(const std::string& path, std::size_t size) {
    const Clock::time_point deadline = Clock::now() + kStartTimeout;
    while (fileText(path).size() < size) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

// Starts argv with its standard output into output and its standard error appended to errorPath; -1 when it cannot.
pid_t spawnInto(const std::vector<std::string>& argv, int output, const std::string& errorPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char*> pointers;
    for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Waits, at most kStartTimeout, until the pipe whose read end this is holds something; a pipe of one page then takes
// no more.
bool awaitBytesInPipe(int readEnd) {
    const Clock::time_point deadline = Clock::now() + kStartTimeout;
    for (;;) {
        int queued = 0;
        if (ioctl(readEnd, FIONREAD, &queued) != 0) return false;
        if (queued > 0) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

struct StopRow {
    const char* name;
    Reader reader;
    int signal;
};
void PrintTo(const StopRow& row, std::ostream* out) { table_rows::printName(row, out); }


class StopSignal : public ::testing::TestWithParam<StopRow> {
protected:
    void SetUp() override {
        if (!needsNamespaces(GetParam().reader)) return;
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        pair_.reset(new Netns());
    }
    void TearDown() override {
        if (pipe_[1] >= 0) close(pipe_[1]);
        if (pipe_[0] >= 0) close(pipe_[0]);
    }

    std::vector<std::string> tool(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv = {"env", "DUZAVIV_MACHINE=" + directory_.file("machine"), DUZAVIV_TOOL};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }

    // A pipe holding a pcap file's header and first frames, whose write end the test keeps open; its read end.
    int openPipe() {
        const std::string pcap = directory_.file("first.pcap");
        tool_testing::writeMixedPcap(pcap, firstFrames(), kBaseNs);
        const std::string bytes = fileText(pcap);
        if (pipe2(pipe_, O_CLOEXEC) != 0) return -1;
        if (write(pipe_[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return -1;
        return pipe_[0];
    }

    // Sends the row's signal and waits for the end; the exit code, and how long the end took in elapsed.
    int stop(pid_t pid, std::chrono::milliseconds* elapsed) const {
        const Clock::time_point sent = Clock::now();
        if (kill(pid, GetParam().signal) != 0) return -1;
        const int code = Process::wait(pid, kEndTimeout);
        *elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
        return code;
    }

    std::string driverStatus() const {
        return pair_->run(pair_->local(), tool({"driver", "status"}), kEndTimeout).out;
    }
    // Waits, at most kStartTimeout, until `driver status` says text.
    bool awaitStatus(const std::string& text) const {
        const Clock::time_point deadline = Clock::now() + kStartTimeout;
        while (driverStatus().find(text) == std::string::npos) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(kPollStep);
        }
        return true;
    }

    TempDir directory_;
    std::unique_ptr<Netns> pair_;
    int pipe_[2] = {-1, -1};
    const std::string log_ = directory_.file("tool.log");
};

TEST_P(StopSignal, EndsTheCommandWithinASecondThroughItsNormalPath) {
    const StopRow& row = GetParam();
    std::chrono::milliseconds elapsed{0};
    switch (row.reader) {
        case Reader::CaptureFromOpenPipe: {
            const int input = openPipe();
            ASSERT_GE(input, 0);
            // What the same frames print when their file ends: the stop must keep all of it.
            const auto whole = Process::run(tool({"capture", "-r", directory_.file("first.pcap")}));
            ASSERT_EQ(whole.exitCode, kExitSuccess) << whole.describe();
            const std::size_t lines = lineCount(whole.err + whole.out);
            const pid_t pid = Process::spawn(tool({"capture", "-r", "-"}), log_, input);
            close(input);
            pipe_[0] = -1;
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(awaitLines(log_, lines)) << fileText(log_);
            EXPECT_EQ(stop(pid, &elapsed), kExitSuccess) << fileText(log_);
            EXPECT_EQ(lineCount(fileText(log_)), lines) << fileText(log_);
            break;
        }
        case Reader::CaptureOfBigFile: {
            const std::string big = directory_.file("big.pcap");
            writeBigFile(big);
            const pid_t pid = Process::spawn(tool({"capture", "-r", big}), log_);
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(awaitBegun(log_)) << fileText(log_).substr(0, 1000);
            EXPECT_EQ(stop(pid, &elapsed), kExitSuccess);
            const std::string text = fileText(log_);
            EXPECT_LT(lineCount(text), kBigFileRecords) << "the whole file was printed";
            // Every frame line printed is whole: the stop came between frames.
            EXPECT_EQ(text.back(), '\n');
            break;
        }
        case Reader::FilterBeingCompiled: {
            const std::string pcap = directory_.file("first.pcap");
            tool_testing::writeMixedPcap(pcap, firstFrames(), kBaseNs);
            const pid_t pid = Process::spawn(tool({"capture", "-r", pcap, slowFilter()}), log_);
            ASSERT_GT(pid, 0);
            const pid_t compiler = awaitChild(pid);
            ASSERT_GT(compiler, 0) << "no compile was seen under the tool";
            EXPECT_EQ(stop(pid, &elapsed), kExitSuccess) << fileText(log_);
            EXPECT_FALSE(processExists(compiler)) << "the compile outlived the tool";
            EXPECT_EQ(fileText(log_), "");
            break;
        }
        case Reader::ReplayFromOpenPipe: {
            const std::string seen = directory_.file("peer.pcap");
            const pid_t tcpdump = pair_->startCapture(pair_->peer(), seen);
            ASSERT_GT(tcpdump, 0);
            const int input = openPipe();
            ASSERT_GE(input, 0);
            const pid_t pid =
                pair_->spawn(pair_->local(), tool({"send", "-I", pair_->local().iface, "-r", "-"}), log_, input);
            close(input);
            pipe_[0] = -1;
            ASSERT_GT(pid, 0);
            // The frames are out once tcpdump has them: the tool now waits on the silent pipe.
            std::size_t wanted = 24;
            for (const MixedFrame& frame : firstFrames()) wanted += 16 + frame.bytes.size();
            ASSERT_TRUE(awaitSize(seen, wanted));
            EXPECT_EQ(stop(pid, &elapsed), kExitSuccess) << fileText(log_);
            pair_->stop(tcpdump);
            const std::string text = fileText(log_);
            EXPECT_EQ(text.rfind("sent 3 frames (", 0), 0u) << text;
            EXPECT_NE(text.find("\nActual: 3 packets ("), std::string::npos) << text;
            const std::string status =
                pair_->run(pair_->local(), tool({"driver", "status"}), kEndTimeout).out;
            EXPECT_NE(status.find("install count: 0\n"), std::string::npos) << status;
            EXPECT_NE(status.find("service ZolrNdisuio: not installed\n"), std::string::npos) << status;
            break;
        }
        case Reader::SendAskingForMAC: {
            const std::string seen = directory_.file("peer.pcap");
            const pid_t tcpdump = pair_->startCapture(pair_->peer(), seen, "arp");
            ASSERT_GT(tcpdump, 0);
            const std::string nobody = pair_->local().ipv4.substr(0, pair_->local().ipv4.rfind('.') + 1) + kNobodyHost;
            const pid_t pid = pair_->spawn(pair_->local(),
                                           tool({"send", "-I", pair_->local().iface, "--udp", "--dst-ip", nobody}), log_);
            ASSERT_GT(pid, 0);
            // Its first request is on the wire: the tool now waits for a reply that never comes.
            ASSERT_TRUE(awaitSize(seen, 24 + 16 + 42));
            EXPECT_EQ(stop(pid, &elapsed), kExitNoAnswer) << fileText(log_);
            pair_->stop(tcpdump);
            EXPECT_EQ(fileText(log_), "duzaviv: stopped while asking " + nobody + " on " + pair_->local().iface +
                                          " for its MAC; nothing was sent\n");
            const std::string status = pair_->run(pair_->local(), tool({"driver", "status"}), kEndTimeout).out;
            EXPECT_NE(status.find("service ZolrNdisuio: not installed\n"), std::string::npos) << status;
            break;
        }
        case Reader::LinesIntoAnUnreadPipe:
        case Reader::FileIntoAnUnreadPipe: {
            const std::string large = directory_.file("large.pcap");
            writeFileOfLargeFrames(large);
            ASSERT_EQ(pipe2(pipe_, O_CLOEXEC), 0);
            // One page: the tool's first write fills it, and the next one, the lines of a frame or the file's
            // records, would wait for ever.
            ASSERT_GT(fcntl(pipe_[0], F_SETPIPE_SZ, kOnePage), 0);
            std::vector<std::string> arguments = {"capture", "-r", large, "-X"};
            if (row.reader == Reader::FileIntoAnUnreadPipe) arguments = {"capture", "-r", large, "-w", "-"};
            const pid_t pid = spawnInto(tool(arguments), pipe_[1], log_);
            close(pipe_[1]);
            pipe_[1] = -1;
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(awaitBytesInPipe(pipe_[0])) << fileText(log_);
            EXPECT_EQ(stop(pid, &elapsed), kExitSuccess) << fileText(log_);
            EXPECT_EQ(fileText(log_).find("duzaviv:"), std::string::npos) << fileText(log_);
            break;
        }
        case Reader::PingIntoAnUnreadPipe: {
            ASSERT_EQ(pipe2(pipe_, O_CLOEXEC), 0);
            // A page, full before the tool starts: its first line, the header, waits for ever.
            ASSERT_GT(fcntl(pipe_[0], F_SETPIPE_SZ, kOnePage), 0);
            const std::string filler(kOnePage, '.');
            ASSERT_EQ(write(pipe_[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
            std::vector<std::string> argv = {"ip", "netns", "exec", pair_->local().ns};
            for (const std::string& word : tool({"ping", "-I", pair_->local().iface, pair_->peer().ipv4})) {
                argv.push_back(word);
            }
            // `ip netns exec` and env replace themselves with the tool, so the PID is the tool's own.
            const pid_t pid = spawnInto(argv, pipe_[1], log_);
            close(pipe_[1]);
            pipe_[1] = -1;
            ASSERT_GT(pid, 0);
            // The header follows the connection's open.
            ASSERT_TRUE(awaitStatus("install count: 1\n")) << fileText(log_);
            // It sent nothing: stopped at its header, it has no reply to count.
            EXPECT_EQ(stop(pid, &elapsed), kExitNoAnswer) << fileText(log_);
            // The connection was closed, and the last close removed the driver.
            const std::string status = driverStatus();
            EXPECT_NE(status.find("install count: 0\n"), std::string::npos) << status;
            EXPECT_NE(status.find("service ZolrNdisuio: not installed\n"), std::string::npos) << status;
            break;
        }
    }
    EXPECT_LT(elapsed, kStopWithin);
}

const StopRow kStopRows[] = {
    {"CaptureFromOpenPipeOnCtrlC", Reader::CaptureFromOpenPipe, SIGINT},
    {"CaptureFromOpenPipeOnSIGTERM", Reader::CaptureFromOpenPipe, SIGTERM},
    {"CaptureFromOpenPipeOnSIGHUP", Reader::CaptureFromOpenPipe, SIGHUP},
    {"CaptureOfBigFileOnCtrlC", Reader::CaptureOfBigFile, SIGINT},
    {"CaptureOfBigFileOnSIGTERM", Reader::CaptureOfBigFile, SIGTERM},
    {"CaptureOfBigFileOnSIGHUP", Reader::CaptureOfBigFile, SIGHUP},
    {"FilterBeingCompiledOnCtrlC", Reader::FilterBeingCompiled, SIGINT},
    {"FilterBeingCompiledOnSIGTERM", Reader::FilterBeingCompiled, SIGTERM},
    {"FilterBeingCompiledOnSIGHUP", Reader::FilterBeingCompiled, SIGHUP},
    {"ReplayFromOpenPipeOnCtrlC", Reader::ReplayFromOpenPipe, SIGINT},
    {"ReplayFromOpenPipeOnSIGTERM", Reader::ReplayFromOpenPipe, SIGTERM},
    {"ReplayFromOpenPipeOnSIGHUP", Reader::ReplayFromOpenPipe, SIGHUP},
    {"SendAskingForMACOnCtrlC", Reader::SendAskingForMAC, SIGINT},
    {"SendAskingForMACOnSIGTERM", Reader::SendAskingForMAC, SIGTERM},
    {"SendAskingForMACOnSIGHUP", Reader::SendAskingForMAC, SIGHUP},
    {"LinesIntoAnUnreadPipeOnCtrlC", Reader::LinesIntoAnUnreadPipe, SIGINT},
    {"LinesIntoAnUnreadPipeOnSIGTERM", Reader::LinesIntoAnUnreadPipe, SIGTERM},
    {"FileIntoAnUnreadPipeOnCtrlC", Reader::FileIntoAnUnreadPipe, SIGINT},
    {"FileIntoAnUnreadPipeOnSIGTERM", Reader::FileIntoAnUnreadPipe, SIGTERM},
    {"PingIntoAnUnreadPipeOnCtrlC", Reader::PingIntoAnUnreadPipe, SIGINT},
};
INSTANTIATE_TEST_SUITE_P(Rows, StopSignal, ::testing::ValuesIn(kStopRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
