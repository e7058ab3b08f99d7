#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "DeviceClient.h"
#include "DriverService.h"
#include "EthernetFrames.h"
#include "Netns.h"
#include "Process.h"
#include "TempDir.h"
#include "Tshark.h"
#include "contract/NdisuioIoctl.h"
#include "driver/ndisuio/ReadReactor.h"
#include "duzAviv/Packet.h"
#include "TableRows.h"

namespace ndisuio_tests {
namespace {

using testing_support::Netns;
using testing_support::TempDir;
using testing_support::Tshark;

constexpr std::uint16_t kIPv4 = 0x0800;
constexpr std::size_t kShortBuffer = 100;
constexpr std::size_t kReadBuffer = 2048;

void waitForFileSize(const std::string& path, std::size_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kArrivalMs);
    struct stat info = {};
    while (std::chrono::steady_clock::now() < deadline &&
           (stat(path.c_str(), &info) != 0 || static_cast<std::size_t>(info.st_size) < bytes)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class NdisuioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        netns_ = std::make_unique<Netns>();
        service_ = std::make_unique<DriverService>();
        local_ = std::make_unique<DeviceClient>();
        peer_ = std::make_unique<DeviceClient>();
        ASSERT_TRUE(local_->valid()) << GetLastError();
        ASSERT_TRUE(peer_->valid()) << GetLastError();
    }

    void TearDown() override {
        local_.reset();
        peer_.reset();
    }

    const Netns::End& local() const { return netns_->local(); }
    const Netns::End& peer() const { return netns_->peer(); }

    static DWORD bindIn(const Netns::End& end, DeviceClient& client, const std::u16string& name) {
        Netns::Enter inside(end);
        return client.bind(name);
    }
    static DWORD bindIn(const Netns::End& end, DeviceClient& client) { return bindIn(end, client, utf16(end.iface)); }

    void bindBoth() {
        ASSERT_EQ(ERROR_SUCCESS, bindIn(local(), *local_));
        ASSERT_EQ(ERROR_SUCCESS, bindIn(peer(), *peer_));
    }

    Bytes frameTo(const Netns::End& to, const Netns::End& from, std::uint16_t etherType, std::size_t size,
                  std::uint8_t seed = 0) const {
        return makeFrame(to.mac, from.mac, etherType, size, seed);
    }

    static void expectFrame(DeviceClient& client, const Bytes& expected) {
        Bytes received;
        ASSERT_EQ(ERROR_SUCCESS, client.read(&received)) << "no frame came";
        EXPECT_EQ(expected, received) << hexDiff(expected, received);
    }

    // An overlapped read on the local handle, pending, with a manual-reset event of its own.
    void startPendingRead(Bytes* buffer, OVERLAPPED* overlapped) {
        buffer->assign(kReadBuffer, 0);
        *overlapped = {};
        overlapped->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD count = 0;
        ASSERT_FALSE(ReadFile(local_->handle(), buffer->data(), static_cast<DWORD>(buffer->size()), &count, overlapped));
        ASSERT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError());
    }

    // Waits for event while the peer writes frame after kSilenceMs, so that the read is pending when the frame comes;
    // the frame has its kArrivalMs from the write on.
    DWORD waitWhileThePeerWrites(HANDLE event, const Bytes& frame) {
        std::thread writer([this, &frame] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSilenceMs));
            peer_->write(frame);
        });
        const DWORD waited = WaitForSingleObject(event, kSilenceMs + kArrivalMs);
        writer.join();
        return waited;
    }

    // A transmit queue on the local end that lets one full frame out at once and then about a dozen bytes a
    // millisecond, as a busy adapter's queue holds frames: a frame written behind a full one reaches the interface,
    // and is stamped, milliseconds after its send returned.
    void slowLocalTransmits() {
        const auto result = netns_->run(local(), {"tc", "qdisc", "add", "dev", local().iface, "root", "tbf", "rate",
                                                  "100kbit", "burst", "1540", "limit", "20000"});
        ASSERT_TRUE(result.ok()) << result.describe();
    }
    // Writes two full frames of another EtherType, the first of which the peer reads: the second then waits for the
    // whole of its size in tokens, however long the test took since, and the next frame waits behind it. Returns the
    // second, which the peer reads next.
    Bytes queueAFullFrame() {
        const Bytes full = frameTo(peer(), local(), kExperimentalB, kFullFrame);
        EXPECT_EQ(ERROR_SUCCESS, local_->write(full));
        expectFrame(*peer_, full);
        EXPECT_EQ(ERROR_SUCCESS, local_->write(full));
        return full;
    }
    // Ample for a frame behind a full one to be let out.
    static constexpr int kSlowTransmitMs = 10;

    static void expectSilence(DeviceClient& client) {
        Bytes received;
        EXPECT_EQ(WAIT_TIMEOUT, client.read(&received, kSilenceMs)) << hexDiff({}, received);
    }

    std::unique_ptr<Netns> netns_;
    std::unique_ptr<DriverService> service_;
    std::unique_ptr<DeviceClient> local_;
    std::unique_ptr<DeviceClient> peer_;
};

TEST_F(NdisuioDeviceTest, DeviceIsThereOnlyWhileTheServiceRuns) {
    ASSERT_TRUE(service_->stop());
    SetLastError(kPoison);
    EXPECT_EQ(INVALID_HANDLE_VALUE, DeviceClient::open(true));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    ASSERT_TRUE(service_->start());
    DeviceClient again;
    EXPECT_TRUE(again.valid());
}

TEST_F(NdisuioDeviceTest, StagedPackageHoldsEveryArchitecture) {
    for (const char* architecture : {"x86", "x64", "w2k"}) {
        const std::string folder = DriverService::stagedPackage(architecture);
        EXPECT_EQ(0, access((folder + "/ZolrNdisuio.inf").c_str(), R_OK)) << folder;
        EXPECT_EQ(0, access((folder + "/ZolrNdisuio.sys").c_str(), R_OK)) << folder;
    }
}

struct BindNameRow {
    const char* name;
    const char16_t* prefix;
};

void PrintTo(const BindNameRow& row, std::ostream* out) { table_rows::printName(row, out); }

class BindNameTest : public NdisuioDeviceTest, public ::testing::WithParamInterface<BindNameRow> {};

TEST_P(BindNameTest, FramesWrittenArriveWholeAtTheOtherEnd) {
    ASSERT_EQ(ERROR_SUCCESS, bindIn(local(), *local_, GetParam().prefix + utf16(local().iface)));
    ASSERT_EQ(ERROR_SUCCESS, bindIn(peer(), *peer_));
    for (std::size_t size : {kMinimumFrame, kFullFrame}) {
        const Bytes frame = frameTo(peer(), local(), kExperimentalA, size);
        DWORD written = 0;
        ASSERT_EQ(ERROR_SUCCESS, local_->write(frame, &written));
        EXPECT_EQ(frame.size(), written);
        expectFrame(*peer_, frame);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, BindNameTest,
                         ::testing::Values(BindNameRow{"LinuxName", u""}, BindNameRow{"DeviceName", u"\\DEVICE\\"},
                                           BindNameRow{"DeviceNameInOtherCase", u"\\Device\\"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NdisuioDeviceTest, WrittenFramesAreWhatTcpdumpSeesAtThePeer) {
    std::string reason;
    if (!Tshark::available(&reason)) GTEST_SKIP() << reason;
    bindBoth();
    TempDir dir;
    const std::string pcap = dir.file("peer.pcap");
    const pid_t tcpdump = netns_->startCapture(peer(), pcap);
    ASSERT_GT(tcpdump, 0);
    const Bytes short_ = frameTo(peer(), local(), kExperimentalA, kMinimumFrame, 1);
    const Bytes full = frameTo(peer(), local(), kExperimentalB, kFullFrame, 2);
    ASSERT_EQ(ERROR_SUCCESS, local_->write(short_));
    ASSERT_EQ(ERROR_SUCCESS, local_->write(full));
    expectFrame(*peer_, short_);
    expectFrame(*peer_, full);
    // tcpdump writes each frame as it takes it, which may be after our handle had it.
    constexpr std::size_t kPcapHeaders = 24 + 2 * 16;
    waitForFileSize(pcap, kPcapHeaders + short_.size() + full.size());
    netns_->stop(tcpdump);
    const auto rows = Tshark::fields(pcap, {"frame.len", "eth.src", "eth.dst", "eth.type", "data.data"});
    ASSERT_EQ(2u, rows.size()) << Tshark::dissect(pcap, {});
    const Bytes* sent[] = {&short_, &full};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(std::to_string(sent[i]->size()), rows[i].at("frame.len"));
        EXPECT_EQ(lower(local().mac), rows[i].at("eth.src"));
        EXPECT_EQ(lower(peer().mac), rows[i].at("eth.dst"));
        std::string payload;
        char hex[3];
        for (std::size_t b = kEthernetHeader; b < sent[i]->size(); ++b) {
            std::snprintf(hex, sizeof hex, "%02x", (*sent[i])[b]);
            payload += hex;
        }
        EXPECT_EQ(payload, rows[i].at("data.data")) << "frame " << i;
    }
    EXPECT_EQ("0x88b5", rows[0].at("eth.type"));
    EXPECT_EQ("0x88b6", rows[1].at("eth.type"));
}

// The arrival time a read reports is the kernel's stamp of the frame, the very one tcpdump writes beside it.
TEST_F(NdisuioDeviceTest, ArrivalTimesAreTheStampsTcpdumpSees) {
    std::string reason;
    if (!Tshark::available(&reason)) GTEST_SKIP() << reason;
    constexpr int kFrames = 3;
    constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;
    bindBoth();
    TempDir dir;
    const std::string pcap = dir.file("local.pcap");
    const pid_t tcpdump = netns_->startCapture(local(), pcap, "ether proto 0x88b5", {"--time-stamp-precision=nano"});
    ASSERT_GT(tcpdump, 0);
    std::vector<std::string> ours;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes frame = frameTo(local(), peer(), kExperimentalA, kMinimumFrame, static_cast<std::uint8_t>(i));
        ASSERT_EQ(ERROR_SUCCESS, peer_->write(frame));
        expectFrame(*local_, frame);
        std::uint64_t arrived = 0;
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(local_->handle(), IOCTL_NDISUIO_QUERY_READ_TIME, nullptr, 0, &arrived,
                                    sizeof arrived, &returned, nullptr));
        char text[32];
        std::snprintf(text, sizeof text, "%llu.%09llu", static_cast<unsigned long long>(arrived / kNanosecondsPerSecond),
                      static_cast<unsigned long long>(arrived % kNanosecondsPerSecond));
        ours.push_back(text);
    }
    constexpr std::size_t kPcapHeaders = 24 + kFrames * 16;
    waitForFileSize(pcap, kPcapHeaders + kFrames * kMinimumFrame);
    netns_->stop(tcpdump);
    const auto rows = Tshark::fields(pcap, {"frame.time_epoch"});
    ASSERT_EQ(static_cast<std::size_t>(kFrames), rows.size()) << Tshark::dissect(pcap, {});
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(rows[i].at("frame.time_epoch"), ours[i]) << "frame " << i;
}

// The write times the handle tells, beside the stamps tcpdump gives the same frames on both ends of the pair.
struct WriteTimeRow {
    const char* name;
    bool stampsAsked;
    bool transmitsDelayed;  // the stamp comes after the write stopped waiting for it
    bool kernelStamp;       // the time told is the kernel's stamp
};

void PrintTo(const WriteTimeRow& row, std::ostream* out) { table_rows::printName(row, out); }

class WriteTimeTest : public NdisuioDeviceTest, public ::testing::WithParamInterface<WriteTimeRow> {
protected:
    static std::uint64_t realTimeNs() {
        timespec now = {};
        clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<std::uint64_t>(now.tv_sec) * kNanosecondsPerSecond + static_cast<std::uint64_t>(now.tv_nsec);
    }

    // The nanosecond stamps of the frames a capture holds, in their order.
    static std::vector<std::uint64_t> stampsIn(const std::string& pcap) {
        std::vector<std::uint64_t> stamps;
        for (const auto& row : Tshark::fields(pcap, {"frame.time_epoch"})) {
            const std::string& text = row.at("frame.time_epoch");
            const std::size_t point = text.find('.');
            if (point == std::string::npos || text.size() - point - 1 != 9) {
                ADD_FAILURE() << "not a nanosecond time: " << text;
                continue;
            }
            stamps.push_back(std::stoull(text.substr(0, point)) * kNanosecondsPerSecond +
                             std::stoull(text.substr(point + 1)));
        }
        return stamps;
    }

    static constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;
};

// Asked for, a write's time is the kernel's transmit stamp: after tcpdump's stamp of the frame going out (the capture
// sees it before the adapter takes it) and no later than the peer's stamp of its arrival. Unasked, or where the stamp
// comes too late to wait for, it is the time taken before the send, which comes before tcpdump's. Each query says
// which it is.
TEST_P(WriteTimeTest, IsTheKernelsStampOnlyWhereAsked) {
    std::string reason;
    if (!Tshark::available(&reason)) GTEST_SKIP() << reason;
    constexpr int kFrames = 3;
    bindBoth();
    const DWORD on = GetParam().stampsAsked ? 1 : 0;
    ASSERT_EQ(ERROR_SUCCESS, local_->control(IOCTL_NDISUIO_SET_WRITE_STAMPS, &on, sizeof on));
    if (GetParam().transmitsDelayed) slowLocalTransmits();
    TempDir dir;
    const std::string outPcap = dir.file("out.pcap");
    const std::string inPcap = dir.file("in.pcap");
    const std::vector<std::string> nano = {"--time-stamp-precision=nano"};
    const pid_t outgoing = netns_->startCapture(local(), outPcap, "ether proto 0x88b5", nano);
    ASSERT_GT(outgoing, 0);
    const pid_t incoming = netns_->startCapture(peer(), inPcap, "ether proto 0x88b5", nano);
    ASSERT_GT(incoming, 0);
    std::vector<std::uint64_t> before;
    std::vector<std::uint64_t> written;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes frame = frameTo(peer(), local(), kExperimentalA, kMinimumFrame, static_cast<std::uint8_t>(i));
        const Bytes ahead = GetParam().transmitsDelayed ? queueAFullFrame() : Bytes();
        before.push_back(realTimeNs());
        ASSERT_EQ(ERROR_SUCCESS, local_->write(frame));
        std::uint64_t time = 0;
        DWORD source = kPoison;
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(local_->handle(), IOCTL_NDISUIO_QUERY_WRITE_TIME, nullptr, 0, &time, sizeof time,
                                    &returned, nullptr));
        ASSERT_TRUE(DeviceIoControl(local_->handle(), IOCTL_NDISUIO_QUERY_WRITE_TIME_SOURCE, nullptr, 0, &source,
                                    sizeof source, &returned, nullptr));
        EXPECT_EQ(GetParam().kernelStamp ? NDISUIO_WRITE_TIME_KERNEL : NDISUIO_WRITE_TIME_BEFORE_SEND, source)
            << "frame " << i;
        written.push_back(time);
        if (!ahead.empty()) expectFrame(*peer_, ahead);
        expectFrame(*peer_, frame);
    }
    constexpr std::size_t kPcapBytes = 24 + kFrames * (16 + kMinimumFrame);
    waitForFileSize(outPcap, kPcapBytes);
    waitForFileSize(inPcap, kPcapBytes);
    netns_->stop(outgoing);
    netns_->stop(incoming);
    const std::vector<std::uint64_t> wentOut = stampsIn(outPcap);
    const std::vector<std::uint64_t> cameIn = stampsIn(inPcap);
    ASSERT_EQ(static_cast<std::size_t>(kFrames), wentOut.size()) << Tshark::dissect(outPcap, {});
    ASSERT_EQ(static_cast<std::size_t>(kFrames), cameIn.size()) << Tshark::dissect(inPcap, {});
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_LE(before[i], written[i]) << "frame " << i;
        EXPECT_LT(before[i], wentOut[i]) << "frame " << i;
        if (GetParam().kernelStamp) {
            EXPECT_LE(wentOut[i], written[i]) << "frame " << i << ": a time taken before the kernel had the frame";
            EXPECT_LE(written[i], cameIn[i]) << "frame " << i << ": a time after the peer had it";
        } else {
            EXPECT_LT(written[i], wentOut[i]) << "frame " << i << ": not the time taken before the send";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Asks, WriteTimeTest,
                         ::testing::Values(WriteTimeRow{"KernelStampsAsked", true, false, true},
                                           WriteTimeRow{"NotAsked", false, false, false},
                                           WriteTimeRow{"AskedOfAnAdapterThatStampsLate", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// One IOCTL_NDISUIO_READ_WAITING_FRAMES on handle into an output of outputSize: the frames, their arrival times
// and their records' flags.
struct WaitingFrames {
    DWORD error = ERROR_SUCCESS;
    std::vector<Bytes> frames;
    std::vector<std::uint64_t> arrivals;
    std::vector<DWORD> flags;
};

// With a time-out, the request that waits for frames when none is waiting.
constexpr DWORD kNoWait = 0;

WaitingFrames readWaitingFrames(HANDLE handle, DWORD outputSize, DWORD most = 0, DWORD timeoutMs = kNoWait) {
    WaitingFrames got;
    Bytes output(outputSize, 0);
    DWORD filled = 0;
    NDISUIO_READ_WAITING_REQUEST waiting = {most, timeoutMs};
    const bool waits = timeoutMs != kNoWait;
    if (!DeviceIoControl(handle, IOCTL_NDISUIO_READ_WAITING_FRAMES, waits ? static_cast<void*>(&waiting) : &most,
                         waits ? sizeof waiting : sizeof most, output.data(), outputSize, &filled, nullptr)) {
        got.error = GetLastError();
        return got;
    }
    for (DWORD at = 0; at + sizeof(NDISUIO_FRAME_RECORD) <= filled;) {
        NDISUIO_FRAME_RECORD record;
        std::memcpy(&record, output.data() + at, sizeof record);
        const DWORD start = at + sizeof record;
        EXPECT_LE(start + record.Length, filled) << "a record runs past the bytes returned";
        if (start + record.Length > filled) break;
        got.frames.emplace_back(output.begin() + start, output.begin() + start + record.Length);
        got.arrivals.push_back(record.ArrivalTime);
        got.flags.push_back(record.Flags);
        at = (start + record.Length + NDISUIO_FRAME_RECORD_ALIGNMENT - 1) / NDISUIO_FRAME_RECORD_ALIGNMENT *
             NDISUIO_FRAME_RECORD_ALIGNMENT;
    }
    return got;
}

// Until the kernel has put count frames into the handle's ring since its bind (bounded by kArrivalMs).
bool awaitFramesInRing(HANDLE handle, std::uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kArrivalMs);
    std::uint64_t counts[2] = {};
    DWORD returned = 0;
    while (DeviceIoControl(handle, IOCTL_NDISUIO_QUERY_STATISTICS, nullptr, 0, counts, sizeof counts, &returned,
                           nullptr) &&
           counts[0] < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return counts[0] >= count;
}

struct WaitingFramesRow {
    const char* name;
    DWORD most;          // 0: no limit
    bool roomForOne;     // the output holds one frame and its record, not two
    std::size_t perCall; // frames the first call returns
};

void PrintTo(const WaitingFramesRow& row, std::ostream* out) { table_rows::printName(row, out); }

class NdisuioWaitingFrames : public NdisuioDeviceTest, public ::testing::WithParamInterface<WaitingFramesRow> {};

// Frames waiting come in one request, in the order they came, each with the arrival time a read reports; what the
// request could not take stays for the next, and with none waiting it returns nothing at once.
TEST_P(NdisuioWaitingFrames, ComeInOrderWithTheirArrivalTimes) {
    constexpr int kFrames = 3;
    const WaitingFramesRow& row = GetParam();
    bindBoth();
    ASSERT_EQ(ERROR_SUCCESS, local_->setEtherType(kExperimentalA));
    std::vector<Bytes> sent;
    for (int i = 0; i < kFrames; ++i) {
        sent.push_back(frameTo(local(), peer(), kExperimentalA, kMinimumFrame + 10 * i, static_cast<std::uint8_t>(i)));
        ASSERT_EQ(ERROR_SUCCESS, peer_->write(sent.back()));
    }
    // A frame of another EtherType between them is not among those returned.
    ASSERT_EQ(ERROR_SUCCESS, peer_->write(frameTo(local(), peer(), kExperimentalB, kMinimumFrame)));
    ASSERT_TRUE(awaitFramesInRing(local_->handle(), kFrames)) << "the frames never reached the ring";
    const DWORD output =
        row.roomForOne ? static_cast<DWORD>(sizeof(NDISUIO_FRAME_RECORD) + kMinimumFrame + 20) : DWORD{1 << 16};
    WaitingFrames got;
    std::size_t calls = 0;
    for (; calls < 2 * kFrames && got.frames.size() < sent.size(); ++calls) {
        const WaitingFrames one = readWaitingFrames(local_->handle(), output, row.most);
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), one.error);
        if (calls == 0) {
            EXPECT_EQ(row.perCall, one.frames.size());
        }
        got.frames.insert(got.frames.end(), one.frames.begin(), one.frames.end());
        got.arrivals.insert(got.arrivals.end(), one.arrivals.begin(), one.arrivals.end());
        got.flags.insert(got.flags.end(), one.flags.begin(), one.flags.end());
    }
    ASSERT_EQ(sent.size(), got.frames.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], got.frames[i]) << "frame " << i << hexDiff(sent[i], got.frames[i]);
    for (std::size_t i = 1; i < got.arrivals.size(); ++i) EXPECT_LE(got.arrivals[i - 1], got.arrivals[i]) << "frame " << i;
    EXPECT_NE(0u, got.arrivals.front());
    for (std::size_t i = 0; i < got.flags.size(); ++i) {
        EXPECT_EQ(NDISUIO_FRAME_INBOUND, got.flags[i]) << "frame " << i << ": the peer's frame, received";
    }
    std::uint64_t last = 0;
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(local_->handle(), IOCTL_NDISUIO_QUERY_READ_TIME, nullptr, 0, &last, sizeof last,
                                &returned, nullptr));
    EXPECT_EQ(got.arrivals.back(), last);
    const WaitingFrames none = readWaitingFrames(local_->handle(), output, row.most);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), none.error);
    EXPECT_TRUE(none.frames.empty());
}

const WaitingFramesRow kWaitingFramesRows[] = {
    {"AllAtOnce", 0, false, 3},
    {"AtMostTwo", 2, false, 2},
    {"AsManyAsTheOutputHolds", 0, true, 1},
};
INSTANTIATE_TEST_SUITE_P(Rows, NdisuioWaitingFrames, ::testing::ValuesIn(kWaitingFramesRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct WaitingTimeOutRow {
    const char* name;
    DWORD timeoutMs;
};

void PrintTo(const WaitingTimeOutRow& row, std::ostream* out) { table_rows::printName(row, out); }

class NdisuioWaitingWithATimeOut : public NdisuioDeviceTest, public ::testing::WithParamInterface<WaitingTimeOutRow> {};

// Given a time-out, the request waits for frames on the caller's thread and returns those that came.
TEST_P(NdisuioWaitingWithATimeOut, WaitsForTheFirstFrame) {
    bindBoth();
    ASSERT_EQ(ERROR_SUCCESS, local_->setEtherType(kExperimentalA));
    const Bytes frame = frameTo(local(), peer(), kExperimentalA, kMinimumFrame, 7);
    const auto started = std::chrono::steady_clock::now();
    std::thread writer([this, &frame] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSilenceMs));
        peer_->write(frame);
    });
    const WaitingFrames got = readWaitingFrames(local_->handle(), 1 << 16, 0, GetParam().timeoutMs);
    writer.join();
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), got.error);
    ASSERT_EQ(1u, got.frames.size()) << "the frame that came while the request waited";
    EXPECT_EQ(frame, got.frames[0]) << hexDiff(frame, got.frames[0]);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kSilenceMs))
        << "it returned before the frame was written";
}

INSTANTIATE_TEST_SUITE_P(Rows, NdisuioWaitingWithATimeOut,
                         ::testing::Values(WaitingTimeOutRow{"Finite", kSilenceMs + kArrivalMs},
                                           WaitingTimeOutRow{"Infinite", INFINITE},
                                           WaitingTimeOutRow{"LongerThanAPollTakes", INFINITE - 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// With none coming, the request returns nothing once its time-out has passed.
TEST_F(NdisuioDeviceTest, WaitingFramesReturnNothingAfterTheTimeOut) {
    bindBoth();
    constexpr DWORD kShortWaitMs = 150;
    const auto started = std::chrono::steady_clock::now();
    const WaitingFrames none = readWaitingFrames(local_->handle(), 1 << 16, 0, kShortWaitMs);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), none.error);
    EXPECT_TRUE(none.frames.empty());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kShortWaitMs));
}

// A close from another thread ends a request that waits for frames without limit.
TEST_F(NdisuioDeviceTest, CloseEndsARequestWaitingForFrames) {
    bindBoth();
    std::promise<WaitingFrames> outcome;
    const HANDLE handle = local_->handle();
    std::thread waiter([handle, &outcome] { outcome.set_value(readWaitingFrames(handle, 1 << 16, 0, INFINITE)); });
    std::future<WaitingFrames> ended = outcome.get_future();
    EXPECT_EQ(std::future_status::timeout, ended.wait_for(std::chrono::milliseconds(kSilenceMs))) << "it did not wait";
    local_.reset();
    const bool returned = ended.wait_for(std::chrono::milliseconds(kArrivalMs)) == std::future_status::ready;
    if (!returned) peer_->write(frameTo(local(), peer(), kExperimentalA, kMinimumFrame));
    waiter.join();
    ASSERT_TRUE(returned) << "the close left the request waiting";
    const WaitingFrames got = ended.get();
    EXPECT_EQ(static_cast<DWORD>(ERROR_OPERATION_ABORTED), got.error);
    EXPECT_TRUE(got.frames.empty());
}

// Only a call without an OVERLAPPED may wait; an overlapped one that asks to is refused, one that does not is served.
TEST_F(NdisuioDeviceTest, AnOverlappedRequestForWaitingFramesMayNotWait) {
    bindBoth();
    Bytes output(1 << 16);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD filled = kPoison;
    NDISUIO_READ_WAITING_REQUEST waits = {0, kSilenceMs};
    EXPECT_FALSE(DeviceIoControl(local_->handle(), IOCTL_NDISUIO_READ_WAITING_FRAMES, &waits, sizeof waits,
                                 output.data(), static_cast<DWORD>(output.size()), &filled, &overlapped));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    NDISUIO_READ_WAITING_REQUEST atOnce = {0, kNoWait};
    EXPECT_TRUE(DeviceIoControl(local_->handle(), IOCTL_NDISUIO_READ_WAITING_FRAMES, &atOnce, sizeof atOnce,
                                output.data(), static_cast<DWORD>(output.size()), &filled, &overlapped));
    EXPECT_EQ(0u, filled);
    CloseHandle(overlapped.hEvent);
}

TEST_F(NdisuioDeviceTest, AWaitingFrameLongerThanTheOutputIsCutToIt) {
    bindBoth();
    const Bytes frame = frameTo(peer(), local(), kExperimentalA, kFullFrame);
    ASSERT_EQ(ERROR_SUCCESS, local_->write(frame));
    ASSERT_TRUE(awaitFramesInRing(peer_->handle(), 1));
    const WaitingFrames got =
        readWaitingFrames(peer_->handle(), static_cast<DWORD>(sizeof(NDISUIO_FRAME_RECORD) + kShortBuffer));
    ASSERT_EQ(1u, got.frames.size());
    const Bytes head(frame.begin(), frame.begin() + kShortBuffer);
    EXPECT_EQ(head, got.frames[0]) << hexDiff(head, got.frames[0]);
}

TEST_F(NdisuioDeviceTest, WaitingFramesOfAnUnboundHandleAreRefused) {
    std::uint8_t output[64];
    DWORD filled = kPoison;
    EXPECT_FALSE(DeviceIoControl(local_->handle(), IOCTL_NDISUIO_READ_WAITING_FRAMES, nullptr, 0, output,
                                 sizeof output, &filled, nullptr));
    EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
    EXPECT_EQ(0u, filled);
}

TEST_F(NdisuioDeviceTest, ReadIntoAShortBufferFillsItAndCountsWhatWasCopied) {
    bindBoth();
    const Bytes frame = frameTo(peer(), local(), kExperimentalA, kFullFrame);
    ASSERT_EQ(ERROR_SUCCESS, local_->write(frame));
    Bytes received;
    ASSERT_EQ(ERROR_SUCCESS, peer_->read(&received, kArrivalMs, kShortBuffer));
    const Bytes head(frame.begin(), frame.begin() + kShortBuffer);
    EXPECT_EQ(head, received) << hexDiff(head, received);
}

TEST_F(NdisuioDeviceTest, OwnWritesAreNotReadBack) {
    bindBoth();
    ASSERT_EQ(ERROR_SUCCESS, local_->write(frameTo(peer(), local(), kExperimentalA, kMinimumFrame)));
    expectSilence(*local_);
}

TEST_F(NdisuioDeviceTest, EtherTypeFilterPassesOnlyItsType) {
    bindBoth();
    ASSERT_EQ(ERROR_SUCCESS, local_->setEtherType(kExperimentalB));
    const Bytes other = frameTo(local(), peer(), kExperimentalA, kMinimumFrame);
    const Bytes wanted = frameTo(local(), peer(), kExperimentalB, kMinimumFrame);
    ASSERT_EQ(ERROR_SUCCESS, peer_->write(other));
    ASSERT_EQ(ERROR_SUCCESS, peer_->write(wanted));
    expectFrame(*local_, wanted);
    expectSilence(*local_);
}

struct ControlRow {
    const char* name;
    DWORD code;
    std::vector<std::uint8_t> input;
    DWORD expected;
};

std::vector<std::uint8_t> nameBytes(const std::u16string& name) {
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : name) {
        bytes.push_back(static_cast<std::uint8_t>(unit));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

const std::u16string kLongestName = u"\\DEVICE\\{4D36E972-E325-11CE-BFC1-08002BE10318}";  // 46 characters

void PrintTo(const ControlRow& row, std::ostream* out) { table_rows::printName(row, out); }

class ControlTest : public NdisuioDeviceTest, public ::testing::WithParamInterface<ControlRow> {};

TEST_P(ControlTest, UnboundHandleAnswers) {
    Netns::Enter inside(local());
    EXPECT_EQ(GetParam().expected, local_->control(GetParam().code, GetParam().input.data(),
                                                   static_cast<DWORD>(GetParam().input.size())));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ControlTest,
    ::testing::Values(
        ControlRow{"UnknownCode", 0x12C818, {}, ERROR_INVALID_FUNCTION},
        ControlRow{"QueryOidWithoutRoomForTheAnswer", IOCTL_NDISUIO_QUERY_OID_VALUE, {0x14, 0x01, 0x01, 0, 0, 0, 0, 0},
                   ERROR_INVALID_PARAMETER},
        ControlRow{"UnknownCodeWithInput", 0x12C81C, {1, 2}, ERROR_INVALID_FUNCTION},
        ControlRow{"BindWait", IOCTL_NDISUIO_BIND_WAIT, {}, ERROR_SUCCESS},
        ControlRow{"PacketFilterUnbound", IOCTL_NDISUIO_SET_OID_VALUE, {0x0E, 0x01, 0x01, 0, 0x20, 0, 0, 0},
                   ERROR_INVALID_HANDLE},
        ControlRow{"SetOidShort", IOCTL_NDISUIO_SET_OID_VALUE, {0x0E, 0x01, 0x01, 0}, ERROR_INVALID_PARAMETER},
        ControlRow{"SetOidOtherObject", IOCTL_NDISUIO_SET_OID_VALUE, {0x14, 0x01, 0x01, 0, 0, 0, 0, 0},
                   ERROR_NOT_SUPPORTED},
        ControlRow{"BindingWithoutIndex", IOCTL_NDISUIO_QUERY_BINDING, {}, ERROR_INVALID_PARAMETER},
        ControlRow{"BindingPastTheLast", IOCTL_NDISUIO_QUERY_BINDING, {9, 0, 0, 0}, ERROR_NO_MORE_ITEMS},
        ControlRow{"BindingWithoutRoom", IOCTL_NDISUIO_QUERY_BINDING, {0, 0, 0, 0}, ERROR_INSUFFICIENT_BUFFER},
        ControlRow{"BindingStateOfNoAdapter", IOCTL_NDISUIO_QUERY_BINDING_STATE, nameBytes(u"dzv-none0"),
                   kErrorBadUnit},
        ControlRow{"BindingStateWithoutRoom", IOCTL_NDISUIO_QUERY_BINDING_STATE, nameBytes(u"lo"),
                   ERROR_INSUFFICIENT_BUFFER},
        ControlRow{"BindWaitWithInput", IOCTL_NDISUIO_BIND_WAIT, {0}, ERROR_INVALID_PARAMETER},
        ControlRow{"OpenOddLength", IOCTL_NDISUIO_OPEN_DEVICE, {'l', 0, 'o'}, ERROR_INVALID_PARAMETER},
        ControlRow{"OpenEmptyName", IOCTL_NDISUIO_OPEN_DEVICE, {}, kErrorBadUnit},
        ControlRow{"OpenUnknownAdapter", IOCTL_NDISUIO_OPEN_DEVICE, nameBytes(u"dzv-none0"), kErrorBadUnit},
        ControlRow{"OpenLongestNameWhole", IOCTL_NDISUIO_OPEN_DEVICE, nameBytes(kLongestName), kErrorBadUnit},
        ControlRow{"OpenNameTooLong", IOCTL_NDISUIO_OPEN_DEVICE, nameBytes(kLongestName + u"0"),
                   ERROR_INVALID_PARAMETER},
        ControlRow{"EtherTypeOneByte", IOCTL_NDISUIO_SET_ETHER_TYPE, {0x08}, ERROR_INVALID_PARAMETER},
        ControlRow{"EtherTypeThreeBytes", IOCTL_NDISUIO_SET_ETHER_TYPE, {0x08, 0x00, 0x00}, ERROR_INVALID_PARAMETER},
        ControlRow{"EtherTypeUnbound", IOCTL_NDISUIO_SET_ETHER_TYPE, {0x08, 0x00}, ERROR_INVALID_HANDLE},
        ControlRow{"ReadTimeWithoutRoom", IOCTL_NDISUIO_QUERY_READ_TIME, {}, ERROR_INSUFFICIENT_BUFFER},
        ControlRow{"WriteTimeWithoutRoom", IOCTL_NDISUIO_QUERY_WRITE_TIME, {}, ERROR_INSUFFICIENT_BUFFER},
        ControlRow{"StatisticsWithoutRoom", IOCTL_NDISUIO_QUERY_STATISTICS, {}, ERROR_INSUFFICIENT_BUFFER},
        ControlRow{"BatchedTwoBytes", IOCTL_NDISUIO_SET_BATCHED_DELIVERY, {20, 0}, ERROR_INVALID_PARAMETER},
        ControlRow{"BatchedUnboundIsKeptForTheBind", IOCTL_NDISUIO_SET_BATCHED_DELIVERY, {20, 0, 0, 0}, ERROR_SUCCESS},
        ControlRow{"WaitingFramesOfSixBytes", IOCTL_NDISUIO_READ_WAITING_FRAMES, {0, 0, 0, 0, 1, 0},
                   ERROR_INVALID_PARAMETER},
        ControlRow{"WaitingFramesWithoutRoomForARecord", IOCTL_NDISUIO_READ_WAITING_FRAMES, {},
                   ERROR_INSUFFICIENT_BUFFER},
        ControlRow{"ProgramOfPartInstructions", IOCTL_NDISUIO_SET_FILTER_PROGRAM, {6, 0, 0, 0, 0, 0, 0, 0, 1},
                   ERROR_INVALID_PARAMETER},
        ControlRow{"ProgramUnbound", IOCTL_NDISUIO_SET_FILTER_PROGRAM, {6, 0, 0, 0, 0, 0, 0, 0},
                   ERROR_INVALID_HANDLE},
        ControlRow{"WriteFramesWithoutRoomForTheCount", IOCTL_NDISUIO_WRITE_FRAMES, {}, ERROR_INSUFFICIENT_BUFFER}),
    [](const auto& info) { return std::string(info.param.name); });

// The times and counts come back in an output buffer of their own size, written whole.
TEST_F(NdisuioDeviceTest, QueriesAnswerInTheirOutputBuffer) {
    bindBoth();
    const Bytes frame = frameTo(local(), peer(), kExperimentalA, kMinimumFrame);
    ASSERT_EQ(ERROR_SUCCESS, peer_->write(frame));
    expectFrame(*local_, frame);
    const auto query = [](HANDLE handle, DWORD code, std::vector<std::uint64_t>* answer) {
        std::vector<std::uint64_t> poisoned(answer->size(), 0x5555555555555555u);
        DWORD returned = kPoison;
        const BOOL done = DeviceIoControl(handle, code, nullptr, 0, poisoned.data(),
                                          static_cast<DWORD>(poisoned.size() * sizeof(std::uint64_t)), &returned, nullptr);
        *answer = poisoned;
        return done && returned == poisoned.size() * sizeof(std::uint64_t);
    };
    std::vector<std::uint64_t> written(1);
    std::vector<std::uint64_t> arrived(1);
    std::vector<std::uint64_t> counts(2);
    ASSERT_TRUE(query(peer_->handle(), IOCTL_NDISUIO_QUERY_WRITE_TIME, &written));
    ASSERT_TRUE(query(local_->handle(), IOCTL_NDISUIO_QUERY_READ_TIME, &arrived));
    ASSERT_TRUE(query(local_->handle(), IOCTL_NDISUIO_QUERY_STATISTICS, &counts));
    EXPECT_NE(0u, written[0]);
    EXPECT_LE(written[0], arrived[0]);
    EXPECT_GE(counts[0], 1u);
    EXPECT_EQ(0u, counts[1]);
    std::vector<std::uint64_t> nothingRead(1);
    ASSERT_TRUE(query(peer_->handle(), IOCTL_NDISUIO_QUERY_READ_TIME, &nothingRead));
    EXPECT_EQ(0u, nothingRead[0]) << "the peer's handle read nothing";
}

TEST_F(NdisuioDeviceTest, RebindToTheSameAdapterSucceedsAndToAnotherIsBusy) {
    bindBoth();
    EXPECT_EQ(ERROR_SUCCESS, bindIn(local(), *local_, u"\\DEVICE\\" + utf16(local().iface)));
    EXPECT_EQ(kErrorBusy, bindIn(local(), *local_, u"lo"));
    const Bytes frame = frameTo(local(), peer(), kExperimentalA, kMinimumFrame);
    ASSERT_EQ(ERROR_SUCCESS, peer_->write(frame));
    expectFrame(*local_, frame);
}

TEST_F(NdisuioDeviceTest, UnboundHandleRefusesReadsAndWrites) {
    Bytes frame = frameTo(peer(), local(), kExperimentalA, kMinimumFrame);
    DWORD written = kPoison;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), local_->write(frame, &written));
    EXPECT_EQ(0u, written);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), local_->read(&frame, kSilenceMs));
}

struct RefusedWriteRow {
    const char* name;
    std::size_t size;
};

void PrintTo(const RefusedWriteRow& row, std::ostream* out) { table_rows::printName(row, out); }

class RefusedWriteTest : public NdisuioDeviceTest, public ::testing::WithParamInterface<RefusedWriteRow> {};

TEST_P(RefusedWriteTest, NothingIsSent) {
    bindBoth();
    const std::uint64_t sentBefore = txPackets(*netns_, local());
    DWORD written = kPoison;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER),
              local_->write(frameTo(peer(), local(), kExperimentalA, GetParam().size), &written));
    EXPECT_EQ(0u, written);
    expectSilence(*peer_);
    EXPECT_EQ(sentBefore, txPackets(*netns_, local()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RefusedWriteTest,
                         ::testing::Values(RefusedWriteRow{"Empty", 0},
                                           RefusedWriteRow{"ShorterThanTheHeader", kEthernetHeader - 1},
                                           RefusedWriteRow{"LongerThanMtuPlusHeader", kFullFrame + 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The records of a bulk write request: each frame after a record of its length, the next at a multiple of 8.
Bytes writeRecords(const std::vector<Bytes>& frames) {
    Bytes request;
    for (const Bytes& frame : frames) {
        request.resize((request.size() + NDISUIO_FRAME_RECORD_ALIGNMENT - 1) / NDISUIO_FRAME_RECORD_ALIGNMENT *
                       NDISUIO_FRAME_RECORD_ALIGNMENT);
        NDISUIO_FRAME_RECORD record = {};
        record.Length = static_cast<DWORD>(frame.size());
        const auto* header = reinterpret_cast<const std::uint8_t*>(&record);
        request.insert(request.end(), header, header + sizeof record);
        request.insert(request.end(), frame.begin(), frame.end());
    }
    return request;
}

struct WriteFramesRow {
    const char* name;
    std::size_t cutFromTheEnd;  // bytes of the last record's frame or record taken off the request
    bool lastClaimsMore;        // the last record's length says one byte more than its frame has
    DWORD expected;
    std::size_t framesSent;
};

void PrintTo(const WriteFramesRow& row, std::ostream* out) { table_rows::printName(row, out); }

class WriteFramesTest : public NdisuioDeviceTest, public ::testing::WithParamInterface<WriteFramesRow> {};

// A request's frames arrive whole and in order; a record that runs past the request is never sent: alone it fails,
// after others the count tells where the request stopped.
TEST_P(WriteFramesTest, SendsWholeRecordsOnly) {
    const WriteFramesRow& row = GetParam();
    bindBoth();
    const std::vector<Bytes> frames = {frameTo(peer(), local(), kExperimentalA, kMinimumFrame, 1),
                                       frameTo(peer(), local(), kExperimentalA, kFullFrame, 2),
                                       frameTo(peer(), local(), kExperimentalA, kMinimumFrame + 3, 3)};
    Bytes request = writeRecords(row.framesSent == 0 ? std::vector<Bytes>{frames.back()} : frames);
    const std::size_t firstTwo = writeRecords({frames[0], frames[1]}).size();
    const std::size_t lastRecord =
        row.framesSent == 0 ? 0 : (firstTwo + NDISUIO_FRAME_RECORD_ALIGNMENT - 1) / NDISUIO_FRAME_RECORD_ALIGNMENT *
                                      NDISUIO_FRAME_RECORD_ALIGNMENT;
    // The length is the record's second field, after the 8 bytes of its time.
    if (row.lastClaimsMore) request[lastRecord + 8] += 1;
    request.resize(request.size() - row.cutFromTheEnd);
    std::uint32_t sent = kPoison;
    DWORD returned = 0;
    const BOOL done = DeviceIoControl(local_->handle(), IOCTL_NDISUIO_WRITE_FRAMES, request.data(),
                                      static_cast<DWORD>(request.size()), &sent, sizeof sent, &returned, nullptr);
    EXPECT_EQ(row.expected, done ? static_cast<DWORD>(ERROR_SUCCESS) : GetLastError());
    if (done) {
        EXPECT_EQ(returned, sizeof sent);
        EXPECT_EQ(sent, row.framesSent);
    }
    for (std::size_t i = 0; i < row.framesSent; ++i) expectFrame(*peer_, frames[i]);
    expectSilence(*peer_);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WriteFramesTest,
    ::testing::Values(WriteFramesRow{"Whole", 0, false, ERROR_SUCCESS, 3},
                      WriteFramesRow{"LastFrameCut", 1, false, ERROR_SUCCESS, 2},
                      WriteFramesRow{"LastLengthPastTheEnd", 0, true, ERROR_SUCCESS, 2},
                      WriteFramesRow{"LastRecordCut", kMinimumFrame + 3 + 9, false, ERROR_SUCCESS, 2},
                      WriteFramesRow{"AloneAndCut", 1, false, ERROR_INVALID_PARAMETER, 0},
                      WriteFramesRow{"AloneAndLengthPastTheEnd", 0, true, ERROR_INVALID_PARAMETER, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NdisuioDeviceTest, ProbeOpenClosedAtOnceLeavesOtherHandlesAlone) {
    bindBoth();
    HANDLE probe = DeviceClient::open(true);
    ASSERT_NE(INVALID_HANDLE_VALUE, probe);
    EXPECT_TRUE(CloseHandle(probe));
    const Bytes frame = frameTo(local(), peer(), kExperimentalA, kMinimumFrame);
    ASSERT_EQ(ERROR_SUCCESS, peer_->write(frame));
    expectFrame(*local_, frame);
}

TEST_F(NdisuioDeviceTest, OverlappedReadPendsUntilAFrameComes) {
    bindBoth();
    Bytes buffer(kReadBuffer);
    OVERLAPPED overlapped;
    std::memset(&overlapped, 0x55, sizeof overlapped);
    overlapped.Offset = 0;
    overlapped.OffsetHigh = 0;
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD count = kPoison;
    SetLastError(kPoison);
    ASSERT_FALSE(ReadFile(local_->handle(), buffer.data(), static_cast<DWORD>(buffer.size()), &count, &overlapped));
    ASSERT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError());
    SetLastError(kPoison);
    EXPECT_FALSE(GetOverlappedResult(local_->handle(), &overlapped, &count, FALSE));
    EXPECT_EQ(static_cast<DWORD>(ERROR_IO_INCOMPLETE), GetLastError());
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(overlapped.hEvent, kSilenceMs));

    const Bytes frame = frameTo(local(), peer(), kExperimentalA, kMinimumFrame);
    ASSERT_EQ(ERROR_SUCCESS, peer_->write(frame));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(overlapped.hEvent, kArrivalMs));
    ASSERT_TRUE(GetOverlappedResult(local_->handle(), &overlapped, &count, FALSE));
    ASSERT_EQ(frame.size(), count);
    buffer.resize(count);
    EXPECT_EQ(frame, buffer) << hexDiff(frame, buffer);
    CloseHandle(overlapped.hEvent);
}

TEST_F(NdisuioDeviceTest, CancelIoEndsAPendingReadAndTheNextFrameGoesToTheNextRead) {
    bindBoth();
    Bytes buffer;
    OVERLAPPED overlapped;
    ASSERT_NO_FATAL_FAILURE(startPendingRead(&buffer, &overlapped));
    DWORD count = 0;
    ASSERT_TRUE(CancelIo(local_->handle()));
    SetLastError(kPoison);
    EXPECT_FALSE(GetOverlappedResult(local_->handle(), &overlapped, &count, TRUE));
    EXPECT_EQ(static_cast<DWORD>(ERROR_OPERATION_ABORTED), GetLastError());
    CloseHandle(overlapped.hEvent);

    const Bytes frame = frameTo(local(), peer(), kExperimentalA, kMinimumFrame);
    ASSERT_EQ(ERROR_SUCCESS, peer_->write(frame));
    expectFrame(*local_, frame);
}

// Wakes of threads, as the kernel counts them --------------------------------------------------------------------

using ThreadId = long;

ThreadId thisThread() { return static_cast<ThreadId>(syscall(SYS_gettid)); }

// How often each thread of this process has been switched out so far, voluntarily or not, by thread id.
std::map<ThreadId, long> switchesByThread() {
    std::map<ThreadId, long> switches;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(entry.path() / "status");
        long total = 0;
        for (std::string field; status >> field;) {
            if (field == "voluntary_ctxt_switches:" || field == "nonvoluntary_ctxt_switches:") {
                long count = 0;
                status >> count;
                total += count;
            }
        }
        switches[std::stol(entry.path().filename().string())] = total;
    }
    return switches;
}

// The switches between two readings of the threads not excluded; a thread that came meanwhile counts all of its own.
long switchesBesides(const std::map<ThreadId, long>& before, const std::map<ThreadId, long>& after,
                     const std::set<ThreadId>& excluded) {
    long total = 0;
    for (const auto& [thread, count] : after) {
        if (excluded.count(thread) != 0) continue;
        const auto earlier = before.find(thread);
        total += count - (earlier != before.end() ? earlier->second : 0);
    }
    return total;
}

// Whether thread sleeps in the kernel within milliseconds, as a thread blocked in a wait does.
bool asleepWithin(ThreadId thread, DWORD milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the command name, which is in parentheses.
        const std::size_t end = line.rfind(')');
        if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S') return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Thread wakes that an idle moment may hold without any thread doing work per frame or per tick.
constexpr long kFewWakes = 8;
// Frames that nobody reads, one every kFramePauseMs, to see whether anything is woken by them.
constexpr int kUnreadFrames = 40;
constexpr int kFramePauseMs = 2;
// Long enough for what finished just before to have settled (a reactor's look after a read it no longer needs).
constexpr int kSettleMs = 20;

// The wakes of the process's threads other than the caller's while writer sends unread, which nobody reads, a few
// dozen times; once what finished just before has settled.
long wakesWhileWritten(DeviceClient& writer, const Bytes& unread) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    const auto before = switchesByThread();
    for (int i = 0; i < kUnreadFrames; ++i) {
        writer.write(unread);
        std::this_thread::sleep_for(std::chrono::milliseconds(kFramePauseMs));
    }
    return switchesBesides(before, switchesByThread(), {thisThread()});
}

// Looks at the read by poll until it is no longer pending, at most milliseconds: the reactor is the one to complete
// it, since nobody waits for it.
bool completesWithin(bool (*pending)(HANDLE, OVERLAPPED*), HANDLE handle, OVERLAPPED* overlapped, DWORD milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (pending(handle, overlapped)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

enum class PendingEnd { Polled, WaitedForOnItsEvent, TimedOutAndCancelled };

struct PendingEndRow {
    const char* name;
    PendingEnd end;
    // For a polled row: one look at the read, true when it found the read pending.
    bool (*pending)(HANDLE handle, OVERLAPPED* overlapped);
};

void PrintTo(const PendingEndRow& row, std::ostream* out) { table_rows::printName(row, out); }

class PendingReadTest : public NdisuioDeviceTest, public ::testing::WithParamInterface<PendingEndRow> {
protected:
    long wakesWhileUnreadFramesCome() {
        return wakesWhileWritten(*peer_, frameTo(local(), peer(), kExperimentalB, kMinimumFrame));
    }
};

// However the caller looks at a pending read, it completes when its frame comes; and once it has, frames that come
// to the handle with no read pending wake no thread (nothing keeps watching the socket).
TEST_P(PendingReadTest, CompletesHoweverTheCallerLooksAndThenNothingWatches) {
    bindBoth();
    const Bytes frame = frameTo(local(), peer(), kExperimentalA, kMinimumFrame);
    if (GetParam().end == PendingEnd::TimedOutAndCancelled) {
        Bytes received;
        ASSERT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), local_->read(&received, kSilenceMs));
        EXPECT_LE(wakesWhileUnreadFramesCome(), kFewWakes);
        return;
    }
    Bytes buffer;
    OVERLAPPED overlapped;
    ASSERT_NO_FATAL_FAILURE(startPendingRead(&buffer, &overlapped));
    DWORD count = 0;
    if (GetParam().end == PendingEnd::Polled) {
        ASSERT_EQ(ERROR_SUCCESS, peer_->write(frame));
        ASSERT_TRUE(completesWithin(GetParam().pending, local_->handle(), &overlapped, kArrivalMs));
    } else {
        ASSERT_EQ(WAIT_OBJECT_0, waitWhileThePeerWrites(overlapped.hEvent, frame));
    }
    ASSERT_TRUE(GetOverlappedResult(local_->handle(), &overlapped, &count, FALSE));
    buffer.resize(count);
    EXPECT_EQ(frame, buffer) << hexDiff(frame, buffer);
    EXPECT_LE(wakesWhileUnreadFramesCome(), kFewWakes);
    CloseHandle(overlapped.hEvent);
}

const PendingEndRow kPendingEnds[] = {
    {"PolledForItsResult", PendingEnd::Polled,
     [](HANDLE handle, OVERLAPPED* overlapped) {
         DWORD count = 0;
         return !GetOverlappedResult(handle, overlapped, &count, FALSE) && GetLastError() == ERROR_IO_INCOMPLETE;
     }},
    {"PolledByAWaitOfNoTime", PendingEnd::Polled,
     [](HANDLE, OVERLAPPED* overlapped) { return WaitForSingleObject(overlapped->hEvent, 0) == WAIT_TIMEOUT; }},
    {"PolledByItsOverlapped", PendingEnd::Polled,
     [](HANDLE, OVERLAPPED* overlapped) { return !HasOverlappedIoCompleted(overlapped); }},
    {"WaitedForOnItsEvent", PendingEnd::WaitedForOnItsEvent, nullptr},
    {"TimedOutAndCancelled", PendingEnd::TimedOutAndCancelled, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Ends, PendingReadTest, ::testing::ValuesIn(kPendingEnds),
                         [](const ::testing::TestParamInfo<PendingEndRow>& info) { return std::string(info.param.name); });

// A connection with a read pending and nothing coming -------------------------------------------------------------

enum class IdleRead { TimedReadOnAThread, OverlappedNobodyWaitsFor, BlockingReadOnASynchronousHandle };

// What the reading handle writes once its read waits: nothing, a frame, or a frame whose transmit stamp it asks for.
// A late stamp is one the interface gives after the write stopped waiting for it.
enum class IdleWrite { Nothing, Frame, StampedFrame, FrameStampedLate };

struct IdleRow {
    const char* name;
    IdleRead read;
    IdleWrite write = IdleWrite::Nothing;
};

void PrintTo(const IdleRow& row, std::ostream* out) { table_rows::printName(row, out); }

class IdleConnectionTest : public NdisuioDeviceTest, public ::testing::WithParamInterface<IdleRow> {};

// However its read waits, a connection where nothing comes costs the process no CPU: no thread is woken by a tick
// or a poll of its own while the read is pending, nor again and again by the transmit stamp of a frame it wrote.
TEST_P(IdleConnectionTest, CostsNoCpuWhileItsReadWaits) {
    constexpr DWORD kIdleMs = 600;
    // A share of the idle time: far above what the wait's start and end take, far below a poll every millisecond.
    constexpr double kMostCpuShare = 0.02;
    DeviceClient blocking(false);
    ASSERT_TRUE(blocking.valid());
    DeviceClient& reader = GetParam().read == IdleRead::BlockingReadOnASynchronousHandle ? blocking : *local_;
    ASSERT_EQ(ERROR_SUCCESS, bindIn(local(), reader));
    Bytes buffer(kReadBuffer);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread waiter;
    ThreadId waiterId = 0;
    std::promise<ThreadId> started;
    switch (GetParam().read) {
    case IdleRead::TimedReadOnAThread:
        waiter = std::thread([&] {
            started.set_value(thisThread());
            Bytes received;
            // The close ends it, unless its time ran out first.
            EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), reader.read(&received, kIdleMs + kSilenceMs));
        });
        break;
    case IdleRead::BlockingReadOnASynchronousHandle:
        waiter = std::thread([&] {
            started.set_value(thisThread());
            DWORD count = 0;
            EXPECT_FALSE(ReadFile(reader.handle(), buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr));
        });
        break;
    case IdleRead::OverlappedNobodyWaitsFor: {
        DWORD count = 0;
        ASSERT_FALSE(ReadFile(reader.handle(), buffer.data(), static_cast<DWORD>(buffer.size()), &count, &overlapped));
        ASSERT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError());
        started.set_value(0);
        break;
    }
    }
    waiterId = started.get_future().get();
    if (waiterId != 0) {
        ASSERT_TRUE(asleepWithin(waiterId, kArrivalMs));
    }
    if (GetParam().write != IdleWrite::Nothing) {
        const DWORD stamps = GetParam().write != IdleWrite::Frame ? 1 : 0;
        ASSERT_EQ(ERROR_SUCCESS, reader.control(IOCTL_NDISUIO_SET_WRITE_STAMPS, &stamps, sizeof stamps));
        if (GetParam().write == IdleWrite::FrameStampedLate) {
            slowLocalTransmits();
            ASSERT_EQ(ERROR_SUCCESS, reader.write(frameTo(peer(), local(), kExperimentalB, kFullFrame)));
        }
        ASSERT_EQ(ERROR_SUCCESS, reader.write(frameTo(peer(), local(), kExperimentalA, kMinimumFrame)));
    }
    // Long enough for a late stamp to have come.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs + kSlowTransmitMs));
    const auto before = switchesByThread();
    timespec cpuBefore = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuBefore);
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs));
    timespec cpuAfter = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuAfter);
    const long wakes = switchesBesides(before, switchesByThread(), {thisThread()});
    const double cpuMs = (cpuAfter.tv_sec - cpuBefore.tv_sec) * 1e3 + (cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e6;
    EXPECT_LE(wakes, kFewWakes);
    EXPECT_LE(cpuMs, kIdleMs * kMostCpuShare) << "ms of CPU while idle";
    // Whatever still waits is ended by the close; the client forgets its handle once its reader has returned.
    if (GetParam().read == IdleRead::OverlappedNobodyWaitsFor) {
        EXPECT_FALSE(HasOverlappedIoCompleted(&overlapped));
    }
    CloseHandle(reader.handle());
    if (waiter.joinable()) waiter.join();
    reader.close();
    CloseHandle(overlapped.hEvent);
}

const IdleRow kIdleRows[] = {
    {"TimedReadOnAThread", IdleRead::TimedReadOnAThread},
    {"OverlappedNobodyWaitsFor", IdleRead::OverlappedNobodyWaitsFor},
    {"BlockingReadOnASynchronousHandle", IdleRead::BlockingReadOnASynchronousHandle},
    {"TimedReadAfterAFrameWritten", IdleRead::TimedReadOnAThread, IdleWrite::Frame},
    {"TimedReadAfterAStampedFrameWritten", IdleRead::TimedReadOnAThread, IdleWrite::StampedFrame},
    {"OverlappedAfterAStampedFrameWritten", IdleRead::OverlappedNobodyWaitsFor, IdleWrite::StampedFrame},
    {"TimedReadAfterAFrameStampedLate", IdleRead::TimedReadOnAThread, IdleWrite::FrameStampedLate},
    {"OverlappedAfterAFrameStampedLate", IdleRead::OverlappedNobodyWaitsFor, IdleWrite::FrameStampedLate},
};

INSTANTIATE_TEST_SUITE_P(Reads, IdleConnectionTest, ::testing::ValuesIn(kIdleRows),
                         [](const ::testing::TestParamInfo<IdleRow>& info) { return std::string(info.param.name); });

// A thread waiting for a pending read's event -------------------------------------------------------------------

// A wait that only a close or a cancel ends in time; finite, so that a failing test cannot hang on its thread.
constexpr DWORD kLongWaitMs = 5 * kArrivalMs;

// WaitForSingleObject on another thread, which *thread names once it has begun.
std::future<DWORD> waitOnAnotherThread(HANDLE event, DWORD milliseconds, ThreadId* thread = nullptr) {
    auto started = std::make_shared<std::promise<ThreadId>>();
    std::future<ThreadId> begun = started->get_future();
    std::future<DWORD> waiting = std::async(std::launch::async, [event, milliseconds, started] {
        started->set_value(thisThread());
        return WaitForSingleObject(event, milliseconds);
    });
    const ThreadId id = begun.get();
    if (thread != nullptr) *thread = id;
    return waiting;
}

class WaitingThreadTest : public NdisuioDeviceTest {
protected:
    Bytes numbered(int i) const {
        Bytes frame = frameTo(local(), peer(), kExperimentalA, kMinimumFrame, static_cast<std::uint8_t>(i));
        frame[kEthernetHeader] = static_cast<std::uint8_t>(i >> 8);
        frame[kEthernetHeader + 1] = static_cast<std::uint8_t>(i);
        return frame;
    }

    // The frame that the finished read of buffer and overlapped holds.
    Bytes resultOf(Bytes buffer, OVERLAPPED* overlapped) {
        DWORD count = 0;
        EXPECT_TRUE(GetOverlappedResult(local_->handle(), overlapped, &count, FALSE)) << GetLastError();
        buffer.resize(count);
        return buffer;
    }

    // A pending read as startPendingRead makes it, waited for on another thread once that thread sleeps in its wait.
    void startWatchedRead(Bytes* buffer, OVERLAPPED* overlapped, DWORD milliseconds, std::future<DWORD>* waiting) {
        ASSERT_NO_FATAL_FAILURE(startPendingRead(buffer, overlapped));
        ThreadId thread = 0;
        *waiting = waitOnAnotherThread(overlapped->hEvent, milliseconds, &thread);
        ASSERT_TRUE(asleepWithin(thread, kArrivalMs)) << "the waiting thread never slept";
    }

    void expectAborted(OVERLAPPED* overlapped) {
        DWORD count = 0;
        SetLastError(kPoison);
        EXPECT_FALSE(GetOverlappedResult(local_->handle(), overlapped, &count, TRUE));
        EXPECT_EQ(static_cast<DWORD>(ERROR_OPERATION_ABORTED), GetLastError());
    }

    // Call it last: it leaves the frames it had written waiting.
    long wakesWhileUnreadFramesCome() {
        return wakesWhileWritten(*peer_, frameTo(local(), peer(), kExperimentalB, kMinimumFrame));
    }
};

// A wait that runs out leaves the read pending, and the read still completes when its frame comes, for a caller who
// only looks at its OVERLAPPED; a read waited for completes on its waiter.
TEST_F(WaitingThreadTest, AReadLeftPendingByAWaitThatRanOutCompletesForACallerWhoOnlyLooks) {
    bindBoth();
    Bytes buffer;
    OVERLAPPED overlapped;
    ASSERT_NO_FATAL_FAILURE(startPendingRead(&buffer, &overlapped));
    std::future<DWORD> waiting = waitOnAnotherThread(overlapped.hEvent, kSilenceMs);
    ASSERT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), waiting.get());
    EXPECT_FALSE(HasOverlappedIoCompleted(&overlapped));

    const Bytes frame = numbered(1);
    ASSERT_EQ(ERROR_SUCCESS, peer_->write(frame));
    ASSERT_TRUE(completesWithin([](HANDLE, OVERLAPPED* o) { return !HasOverlappedIoCompleted(o); }, local_->handle(),
                                &overlapped, kArrivalMs));
    EXPECT_EQ(frame, resultOf(buffer, &overlapped));

    ASSERT_NO_FATAL_FAILURE(startWatchedRead(&buffer, &overlapped, kArrivalMs, &waiting));
    const Bytes next = numbered(2);
    ASSERT_EQ(ERROR_SUCCESS, peer_->write(next));
    ASSERT_EQ(WAIT_OBJECT_0, waiting.get());
    EXPECT_EQ(next, resultOf(buffer, &overlapped));
    EXPECT_LE(wakesWhileUnreadFramesCome(), kFewWakes);
    CloseHandle(overlapped.hEvent);
}

// Two connections on one adapter, each with a read pending and a thread waiting for it: the frames of one
// connection's EtherType wake that connection's reader and no other thread of the process.
TEST_F(WaitingThreadTest, APendingReadWakesOnlyItsOwnThread) {
    constexpr int kFrames = 30;
    bindBoth();
    ASSERT_EQ(ERROR_SUCCESS, local_->setEtherType(kExperimentalA));
    DeviceClient other;
    ASSERT_TRUE(other.valid());
    ASSERT_EQ(ERROR_SUCCESS, bindIn(local(), other));
    ASSERT_EQ(ERROR_SUCCESS, other.setEtherType(kExperimentalB));
    Bytes otherBuffer(kReadBuffer);
    OVERLAPPED otherRead = {};
    otherRead.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD count = 0;
    ASSERT_FALSE(ReadFile(other.handle(), otherBuffer.data(), static_cast<DWORD>(otherBuffer.size()), &count,
                          &otherRead));
    ASSERT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError());
    ThreadId otherWaiter = 0;
    std::future<DWORD> otherWaiting = waitOnAnotherThread(otherRead.hEvent, kLongWaitMs, &otherWaiter);
    ASSERT_TRUE(asleepWithin(otherWaiter, kArrivalMs));

    std::promise<ThreadId> writerStarted;
    const auto before = switchesByThread();
    const auto started = std::chrono::steady_clock::now();
    std::thread writer([&] {
        writerStarted.set_value(thisThread());
        for (int i = 0; i < kFrames; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kFramePauseMs));
            peer_->write(numbered(i));
        }
    });
    const ThreadId writerId = writerStarted.get_future().get();
    for (int i = 0; i < kFrames; ++i) {
        Bytes received;
        ASSERT_EQ(ERROR_SUCCESS, local_->read(&received)) << "frame " << i;
        ASSERT_EQ(numbered(i), received) << "frame " << i;
    }
    writer.join();
    const auto after = switchesByThread();
    // The reactor looks at reads left pending at most once a moment, whatever the frames; a loaded machine that
    // stretches the run makes more moments, not more wakes a frame.
    const long looks = static_cast<long>((std::chrono::steady_clock::now() - started) /
                                         platform::ndisuio::ReadReactor::kLookAgain) + 1;
    EXPECT_LE(switchesBesides(before, after, {thisThread(), writerId, otherWaiter}), kFewWakes + looks)
        << "threads beside the reader were woken by its frames";
    EXPECT_LE(switchesBesides(before, after, {}) - switchesBesides(before, after, {otherWaiter}), 1)
        << "the other connection's waiter was woken by frames it does not take";
    EXPECT_FALSE(HasOverlappedIoCompleted(&otherRead));
    const Bytes frame = frameTo(local(), peer(), kExperimentalB, kMinimumFrame);
    ASSERT_EQ(ERROR_SUCCESS, peer_->write(frame));
    ASSERT_EQ(WAIT_OBJECT_0, otherWaiting.get());
    ASSERT_TRUE(GetOverlappedResult(other.handle(), &otherRead, &count, FALSE));
    otherBuffer.resize(count);
    EXPECT_EQ(frame, otherBuffer);
    CloseHandle(otherRead.hEvent);
}

enum class WriteWhen { BeforeTheWait, BesideTheWait };

struct RaceRow {
    const char* name;
    WriteWhen when;
};

void PrintTo(const RaceRow& row, std::ostream* out) { table_rows::printName(row, out); }

class WaiterRaceTest : public WaitingThreadTest, public ::testing::WithParamInterface<RaceRow> {};

// A read pends with the reactor armed and the frame comes as the caller begins to wait, so either the reactor or
// the waiter serves it: each frame completes its own read once, in order, and the socket leaves the reactor's set.
TEST_P(WaiterRaceTest, OneFrameGoesToItsReadWhoeverServesIt) {
    constexpr int kRounds = 300;
    bindBoth();
    Bytes buffer;
    OVERLAPPED overlapped;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_NO_FATAL_FAILURE(startPendingRead(&buffer, &overlapped));
        const Bytes frame = numbered(round);
        std::thread writer;
        if (GetParam().when == WriteWhen::BeforeTheWait) {
            ASSERT_EQ(ERROR_SUCCESS, peer_->write(frame));
        } else {
            writer = std::thread([this, &frame] { peer_->write(frame); });
        }
        const DWORD waited = WaitForSingleObject(overlapped.hEvent, kArrivalMs);
        if (writer.joinable()) writer.join();
        ASSERT_EQ(WAIT_OBJECT_0, waited) << "round " << round;
        const Bytes received = resultOf(buffer, &overlapped);
        ASSERT_EQ(frame, received) << "round " << round << "\n" << hexDiff(frame, received);
        CloseHandle(overlapped.hEvent);
    }
    expectSilence(*local_);
    EXPECT_LE(wakesWhileUnreadFramesCome(), kFewWakes);
}

const RaceRow kRaces[] = {
    {"WrittenBeforeTheWait", WriteWhen::BeforeTheWait},
    {"WrittenBesideTheWait", WriteWhen::BesideTheWait},
};

INSTANTIATE_TEST_SUITE_P(Races, WaiterRaceTest, ::testing::ValuesIn(kRaces),
                         [](const ::testing::TestParamInfo<RaceRow>& info) { return std::string(info.param.name); });

// The library's time-out read with the frame coming as the wait runs out: the read reports it, or it is cancelled and
// the frame waits for the next read; none is lost and none comes twice.
TEST_F(WaitingThreadTest, AFrameThatComesAsTheWaitRunsOutIsReportedOrLeftForTheNextRead) {
    constexpr int kRounds = 60;
    constexpr int kLongestWaitMs = 4;
    bindBoth();
    Bytes buffer;
    OVERLAPPED overlapped;
    int reported = 0;
    for (int round = 0; round < kRounds; ++round) {
        const DWORD waitMs = static_cast<DWORD>(round % kLongestWaitMs + 1);
        ASSERT_NO_FATAL_FAILURE(startPendingRead(&buffer, &overlapped));
        const Bytes frame = numbered(round);
        std::thread writer([this, &frame, waitMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            peer_->write(frame);
        });
        const DWORD waited = WaitForSingleObject(overlapped.hEvent, waitMs);
        if (waited == WAIT_TIMEOUT) CancelIo(local_->handle());
        DWORD count = 0;
        const BOOL done = GetOverlappedResult(local_->handle(), &overlapped, &count, TRUE);
        const DWORD error = done ? ERROR_SUCCESS : GetLastError();
        writer.join();
        CloseHandle(overlapped.hEvent);
        if (done) {
            ++reported;
            buffer.resize(count);
            ASSERT_EQ(frame, buffer) << "round " << round << "\n" << hexDiff(frame, buffer);
            continue;
        }
        ASSERT_EQ(static_cast<DWORD>(ERROR_OPERATION_ABORTED), error) << "round " << round;
        ASSERT_NO_FATAL_FAILURE(expectFrame(*local_, frame)) << "round " << round;
    }
    RecordProperty("reported", reported);
    expectSilence(*local_);
    EXPECT_LE(wakesWhileUnreadFramesCome(), kFewWakes);
}

TEST_F(WaitingThreadTest, ClosingTheHandleEndsTheWaitOfAThreadThatWatches) {
    ASSERT_EQ(ERROR_SUCCESS, bindIn(local(), *local_));
    Bytes buffer;
    OVERLAPPED overlapped;
    std::future<DWORD> waiting;
    ASSERT_NO_FATAL_FAILURE(startWatchedRead(&buffer, &overlapped, kLongWaitMs, &waiting));
    local_->close();
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::milliseconds(kArrivalMs)));
    EXPECT_EQ(WAIT_OBJECT_0, waiting.get());
    ASSERT_TRUE(HasOverlappedIoCompleted(&overlapped));
    DWORD count = 0;
    SetLastError(kPoison);
    EXPECT_FALSE(GetOverlappedResult(nullptr, &overlapped, &count, FALSE));
    EXPECT_EQ(static_cast<DWORD>(ERROR_OPERATION_ABORTED), GetLastError());
    CloseHandle(overlapped.hEvent);
}

// CancelIo cancels only the calling thread's requests: another thread's call leaves the read to the thread that
// watches, and the issuer's own call ends that thread's wait; the next frame goes to the next read.
TEST_F(WaitingThreadTest, CancelIoWhileAThreadWatchesEndsOnlyTheCallersReads) {
    bindBoth();
    Bytes buffer;
    OVERLAPPED overlapped;
    std::future<DWORD> waiting;
    ASSERT_NO_FATAL_FAILURE(startWatchedRead(&buffer, &overlapped, kLongWaitMs, &waiting));
    const HANDLE handle = local_->handle();
    std::thread([handle] { CancelIo(handle); }).join();
    EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(kSilenceMs)))
        << "another thread's CancelIo ended the read";
    ASSERT_TRUE(CancelIo(handle));
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::milliseconds(kArrivalMs)));
    EXPECT_EQ(WAIT_OBJECT_0, waiting.get());
    expectAborted(&overlapped);
    CloseHandle(overlapped.hEvent);

    const Bytes frame = numbered(1);
    ASSERT_EQ(ERROR_SUCCESS, peer_->write(frame));
    expectFrame(*local_, frame);
}

// Two reads pending on one handle, each waited for on a thread of its own (one of them watches, the other sleeps on
// its event): the frames go to the reads in the order the reads came, round after round.
TEST_F(WaitingThreadTest, TwoWaitersOnTwoReadsOfOneHandleGetTheFramesInOrder) {
    constexpr int kRounds = 50;
    constexpr int kReads = 2;
    bindBoth();
    int sent = 0;
    for (int round = 0; round < kRounds; ++round) {
        Bytes buffers[kReads];
        OVERLAPPED overlapped[kReads];
        for (int i = 0; i < kReads; ++i) ASSERT_NO_FATAL_FAILURE(startPendingRead(&buffers[i], &overlapped[i]));
        // The later read's waiter first, every other round, so either may hold the watch.
        std::future<DWORD> waiting[kReads];
        for (int i = 0; i < kReads; ++i) {
            const int read = round % 2 == 0 ? i : kReads - 1 - i;
            waiting[read] = waitOnAnotherThread(overlapped[read].hEvent, kArrivalMs);
        }
        const int first = sent;
        for (int i = 0; i < kReads; ++i) ASSERT_EQ(ERROR_SUCCESS, peer_->write(numbered(sent++)));
        for (int i = 0; i < kReads; ++i) {
            ASSERT_EQ(WAIT_OBJECT_0, waiting[i].get()) << "round " << round << " read " << i;
            const Bytes expected = numbered(first + i);
            const Bytes received = resultOf(buffers[i], &overlapped[i]);
            ASSERT_EQ(expected, received) << "round " << round << " read " << i << "\n" << hexDiff(expected, received);
            CloseHandle(overlapped[i].hEvent);
        }
    }
    EXPECT_LE(wakesWhileUnreadFramesCome(), kFewWakes);
}

// Two threads waiting for one manual-reset event of one read: one watches, the other sleeps, and the frame ends both.
TEST_F(WaitingThreadTest, TwoThreadsWaitingForOneReadBothSeeItComplete) {
    bindBoth();
    Bytes buffer;
    OVERLAPPED overlapped;
    std::future<DWORD> one;
    ASSERT_NO_FATAL_FAILURE(startWatchedRead(&buffer, &overlapped, kArrivalMs, &one));
    std::future<DWORD> other = waitOnAnotherThread(overlapped.hEvent, kArrivalMs);
    const Bytes frame = numbered(7);
    ASSERT_EQ(ERROR_SUCCESS, peer_->write(frame));
    EXPECT_EQ(WAIT_OBJECT_0, one.get());
    EXPECT_EQ(WAIT_OBJECT_0, other.get());
    EXPECT_EQ(frame, resultOf(buffer, &overlapped));
    EXPECT_LE(wakesWhileUnreadFramesCome(), kFewWakes);
    CloseHandle(overlapped.hEvent);
}

// A raw socket on one end's interface that sends many frames in one call, so that the kernel's pace sets the rate,
// not the test's.
class BurstSender {
public:
    explicit BurstSender(const Netns::End& end) {
        Netns::Enter inside(end);
        fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
        sockaddr_ll address = {};
        address.sll_family = AF_PACKET;
        address.sll_ifindex = static_cast<int>(if_nametoindex(end.iface.c_str()));
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~BurstSender() {
        if (fd_ >= 0) close(fd_);
    }
    BurstSender(const BurstSender&) = delete;
    BurstSender& operator=(const BurstSender&) = delete;

    // The count of the frames sent.
    int send(const std::vector<Bytes>& frames) const {
        std::vector<iovec> pieces(frames.size());
        std::vector<mmsghdr> messages(frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            pieces[i] = {const_cast<std::uint8_t*>(frames[i].data()), frames[i].size()};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        int sent = 0;
        const int wanted = static_cast<int>(frames.size());
        // Bounded: each call sends at least one or fails.
        while (fd_ >= 0 && sent < wanted) {
            const int now = sendmmsg(fd_, messages.data() + sent, static_cast<unsigned>(wanted - sent), 0);
            if (now <= 0) break;
            sent += now;
        }
        return sent;
    }

private:
    int fd_ = -1;
};

// A burst that fits the ring, read by overlapped reads two at a time, each issued as the one before completes:
// every frame comes, once, in the order sent, whether it was waiting or came while a read was pending.
TEST_F(NdisuioDeviceTest, OverlappedReadsOfABurstGetEveryFrameInOrder) {
    constexpr int kFrames = 1000;
    constexpr int kInFlight = 2;
    bindBoth();
    const BurstSender sender(peer());
    std::vector<Bytes> burst;
    for (int i = 0; i < kFrames; ++i) {
        Bytes frame = frameTo(local(), peer(), kExperimentalA, kMinimumFrame, static_cast<std::uint8_t>(i));
        frame[kEthernetHeader] = static_cast<std::uint8_t>(i >> 8);
        frame[kEthernetHeader + 1] = static_cast<std::uint8_t>(i);
        burst.push_back(frame);
    }
    Bytes buffers[kInFlight];
    OVERLAPPED overlapped[kInFlight] = {};
    const auto issue = [&](int slot) {
        buffers[slot].assign(kReadBuffer, 0);
        const HANDLE event = overlapped[slot].hEvent;
        overlapped[slot] = {};
        overlapped[slot].hEvent = event;
        DWORD count = 0;
        const BOOL done = ReadFile(local_->handle(), buffers[slot].data(), static_cast<DWORD>(kReadBuffer), &count,
                                   &overlapped[slot]);
        return done || GetLastError() == ERROR_IO_PENDING;
    };
    for (int slot = 0; slot < kInFlight; ++slot) {
        overlapped[slot].hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_TRUE(issue(slot));
    }
    std::thread writer([&sender, &burst] { EXPECT_EQ(static_cast<int>(burst.size()), sender.send(burst)); });
    int received = 0;
    for (; received < kFrames; ++received) {
        const int slot = received % kInFlight;
        DWORD count = 0;
        if (WaitForSingleObject(overlapped[slot].hEvent, kArrivalMs) != WAIT_OBJECT_0) break;
        ASSERT_TRUE(GetOverlappedResult(local_->handle(), &overlapped[slot], &count, FALSE));
        buffers[slot].resize(count);
        ASSERT_EQ(burst[received], buffers[slot]) << "frame " << received << "\n" << hexDiff(burst[received], buffers[slot]);
        ASSERT_TRUE(issue(slot));
    }
    writer.join();
    EXPECT_EQ(kFrames, received);
    CancelIo(local_->handle());
    for (OVERLAPPED& one : overlapped) {
        DWORD count = 0;
        GetOverlappedResult(local_->handle(), &one, &count, TRUE);
        CloseHandle(one.hEvent);
    }
}

TEST_F(NdisuioDeviceTest, OverlappedReadsAreServedInOrder) {
    bindBoth();
    constexpr int kReads = 3;
    Bytes buffers[kReads];
    OVERLAPPED overlapped[kReads] = {};
    for (int i = 0; i < kReads; ++i) {
        buffers[i].resize(kReadBuffer);
        overlapped[i].hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD count = 0;
        ASSERT_FALSE(ReadFile(local_->handle(), buffers[i].data(), static_cast<DWORD>(buffers[i].size()), &count,
                              &overlapped[i]));
    }
    for (int i = 0; i < kReads; ++i) {
        ASSERT_EQ(ERROR_SUCCESS, peer_->write(frameTo(local(), peer(), kExperimentalA, kMinimumFrame, i)));
    }
    for (int i = 0; i < kReads; ++i) {
        DWORD count = 0;
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(overlapped[i].hEvent, kArrivalMs));
        ASSERT_TRUE(GetOverlappedResult(local_->handle(), &overlapped[i], &count, FALSE));
        buffers[i].resize(count);
        const Bytes expected = frameTo(local(), peer(), kExperimentalA, kMinimumFrame, i);
        EXPECT_EQ(expected, buffers[i]) << "read " << i << "\n" << hexDiff(expected, buffers[i]);
        CloseHandle(overlapped[i].hEvent);
    }
}

TEST_F(NdisuioDeviceTest, BlockingReadOnASynchronousHandleGetsTheFrame) {
    DeviceClient blocking(false);
    ASSERT_TRUE(blocking.valid());
    ASSERT_EQ(ERROR_SUCCESS, bindIn(local(), blocking));
    ASSERT_EQ(ERROR_SUCCESS, bindIn(peer(), *peer_));
    auto reading = std::async(std::launch::async, [&blocking] {
        Bytes frame;
        const DWORD error = blocking.read(&frame);
        return std::make_pair(error, frame);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(kSilenceMs));
    const Bytes frame = frameTo(local(), peer(), kExperimentalA, kMinimumFrame);
    ASSERT_EQ(ERROR_SUCCESS, peer_->write(frame));
    ASSERT_EQ(std::future_status::ready, reading.wait_for(std::chrono::milliseconds(kArrivalMs)));
    const auto [error, received] = reading.get();
    EXPECT_EQ(ERROR_SUCCESS, error);
    EXPECT_EQ(frame, received) << hexDiff(frame, received);
}

TEST_F(NdisuioDeviceTest, ClosingTheHandleEndsABlockedRead) {
    DeviceClient blocking(false);
    ASSERT_EQ(ERROR_SUCCESS, bindIn(local(), blocking));
    const HANDLE handle = blocking.handle();
    auto reading = std::async(std::launch::async, [handle] {
        Bytes buffer(kReadBuffer);
        DWORD count = 0;
        SetLastError(kPoison);
        return ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr) ? ERROR_SUCCESS
                                                                                                    : GetLastError();
    });
    EXPECT_EQ(std::future_status::timeout, reading.wait_for(std::chrono::milliseconds(kSilenceMs)));
    blocking.close();
    ASSERT_EQ(std::future_status::ready, reading.wait_for(std::chrono::milliseconds(kArrivalMs)));
    EXPECT_EQ(static_cast<DWORD>(ERROR_OPERATION_ABORTED), reading.get());
}

TEST_F(NdisuioDeviceTest, ReadAndWriteRunAtOnceFromTwoThreadsOnOneHandle) {
    bindBoth();
    constexpr int kFrames = 100;
    auto reading = std::async(std::launch::async, [this] {
        int matched = 0;
        Bytes frame;
        while (matched < kFrames && local_->read(&frame) == ERROR_SUCCESS &&
               frame == frameTo(local(), peer(), kExperimentalA, kMinimumFrame, matched)) {
            ++matched;
        }
        return matched;
    });
    auto writing = std::async(std::launch::async, [this] {
        int sent = 0;
        while (sent < kFrames && local_->write(frameTo(peer(), local(), kExperimentalB, kMinimumFrame, sent)) == 0) {
            ++sent;
        }
        return sent;
    });
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(ERROR_SUCCESS, peer_->write(frameTo(local(), peer(), kExperimentalA, kMinimumFrame, i)));
    }
    EXPECT_EQ(kFrames, writing.get());
    EXPECT_EQ(kFrames, reading.get());
    for (int i = 0; i < kFrames; ++i) expectFrame(*peer_, frameTo(peer(), local(), kExperimentalB, kMinimumFrame, i));
}

TEST_F(NdisuioDeviceTest, AdapterDownAndAdapterGoneAreDistinctErrors) {
    bindBoth();
    ASSERT_TRUE(setLink(*netns_, local(), {"down"}));
    Bytes received;
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_READY), local_->read(&received));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_READY), local_->write(frameTo(peer(), local(), kExperimentalA, kMinimumFrame)));
    ASSERT_TRUE(deleteLink(*netns_, local()));
    EXPECT_EQ(kErrorBadUnit, local_->read(&received));
    EXPECT_EQ(kErrorBadUnit, local_->write(frameTo(peer(), local(), kExperimentalA, kMinimumFrame)));
}

// Capabilities belong to a thread on Linux: this one goes without CAP_NET_RAW while the test keeps it.
std::pair<bool, DWORD> openAndBindWithoutNetRaw(const Netns::End& end) {
    return std::async(std::launch::async, [&end] {
               __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
               __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
               syscall(SYS_capget, &header, data);
               data[CAP_TO_INDEX(CAP_NET_RAW)].effective &= ~CAP_TO_MASK(CAP_NET_RAW);
               if (syscall(SYS_capset, &header, data) != 0) return std::make_pair(false, kPoison);
               DeviceClient client;
               Netns::Enter inside(end);
               return std::make_pair(client.valid(), client.bind(utf16(end.iface)));
           })
        .get();
}

TEST_F(NdisuioDeviceTest, OpenNeedsNoPrivilegeButBindNeedsNetRaw) {
    const auto [opened, bound] = openAndBindWithoutNetRaw(local());
    EXPECT_TRUE(opened);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), bound);
}

const char kChildNamespace[] = "DZV_NDISUIO_CHILD_NS";
const char kChildInterface[] = "DZV_NDISUIO_CHILD_IFACE";
const char kChildFilter[] = "--gtest_filter=DISABLED_NdisuioChildProcess.BindsAndReadsOneFrame";

std::string hex(const Bytes& bytes) {
    std::string text;
    char cell[3];
    for (std::uint8_t byte : bytes) {
        std::snprintf(cell, sizeof cell, "%02x", byte);
        text += cell;
    }
    return text;
}

// Run by the test below in a second process: binds its own handle and prints the first frame it reads.
TEST(DISABLED_NdisuioChildProcess, BindsAndReadsOneFrame) {
    const char* ns = std::getenv(kChildNamespace);
    const char* iface = std::getenv(kChildInterface);
    ASSERT_TRUE(ns != nullptr && iface != nullptr);
    DeviceClient client;
    ASSERT_TRUE(client.valid()) << GetLastError();
    Netns::End end;
    end.ns = ns;
    end.iface = iface;
    {
        Netns::Enter inside(end);
        ASSERT_EQ(ERROR_SUCCESS, client.bind(utf16(iface)));
    }
    ASSERT_EQ(ERROR_SUCCESS, client.setEtherType(kExperimentalB));
    std::printf("bound\n");
    std::fflush(stdout);
    Bytes frame;
    ASSERT_EQ(ERROR_SUCCESS, client.read(&frame, kArrivalMs * 5));
    std::printf("frame %s\n", hex(frame).c_str());
    std::fflush(stdout);
}

TEST_F(NdisuioDeviceTest, HandlesOfTwoProcessesOnOneAdapterEachGetTheFrame) {
    bindBoth();
    ASSERT_EQ(ERROR_SUCCESS, local_->setEtherType(kExperimentalB));
    TempDir dir;
    const std::string output = dir.file("child.out");
    setenv(kChildNamespace, local().ns.c_str(), 1);
    setenv(kChildInterface, local().iface.c_str(), 1);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const pid_t child = testing_support::Process::spawn({self, "--gtest_also_run_disabled_tests", kChildFilter}, output);
    unsetenv(kChildNamespace);
    unsetenv(kChildInterface);
    ASSERT_GT(child, 0);
    const bool bound = testing_support::Process::waitForText(output, "bound", std::chrono::milliseconds(kArrivalMs * 5));
    const Bytes frame = frameTo(local(), peer(), kExperimentalB, kMinimumFrame, 5);
    if (bound) {
        ASSERT_EQ(ERROR_SUCCESS, peer_->write(frame));
        expectFrame(*local_, frame);
        // The child is a whole process under the same load as this one: give it the bind's patience.
        EXPECT_TRUE(testing_support::Process::waitForText(output, "frame " + hex(frame),
                                                          std::chrono::milliseconds(kArrivalMs * 5)));
    }
    // A child that did not bind is still waiting for its frame: only then is it stopped.
    EXPECT_EQ(0, bound ? testing_support::Process::wait(child, std::chrono::milliseconds(kArrivalMs * 5))
                       : testing_support::Process::stop(child));
    ASSERT_TRUE(bound) << "the child did not bind";
}

TEST_F(NdisuioDeviceTest, LinuxStackOfThePeerAnswersAnEchoRequestWrittenRaw) {
    bindBoth();
    ASSERT_EQ(ERROR_SUCCESS, local_->setEtherType(kIPv4));
    constexpr unsigned short kIdentifier = 0x1234;
    constexpr unsigned short kSequence = 7;
    const unsigned char payload[] = "duzAviv echo";
    duzAviv::Packet request;
    ASSERT_TRUE(request.CreateICMPEchoRequest(zol::String(local().mac.c_str()), zol::String(peer().mac.c_str()),
                                              zol::String(local().ipv4.c_str()), zol::String(peer().ipv4.c_str()),
                                              kIdentifier, kSequence, payload, sizeof payload));
    const Bytes frame(request.getData(), request.getData() + request.getSize());
    ASSERT_EQ(ERROR_SUCCESS, local_->write(frame));

    // The answer comes once the peer has resolved our address, which the local stack answers.
    constexpr int kMostFrames = 20;
    for (int i = 0; i < kMostFrames; ++i) {
        Bytes received;
        ASSERT_EQ(ERROR_SUCCESS, local_->read(&received)) << "no echo reply came";
        duzAviv::Packet reply(received.data(), static_cast<unsigned int>(received.size()));
        if (reply.getICMPType() != 0) continue;
        EXPECT_EQ(kIdentifier, reply.getICMPEchoIdentifier());
        EXPECT_EQ(kSequence, reply.getICMPEchoSequenceNumber());
        EXPECT_EQ(zol::String(peer().ipv4.c_str()), reply.getIPv4SrcAddr());
        return;
    }
    FAIL() << "no echo reply among " << kMostFrames << " IPv4 frames";
}

}  // namespace
}  // namespace ndisuio_tests
