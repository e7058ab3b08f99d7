/*
 * Runs NdisDriver connections over a pair of virtual Ethernet ends, each in a network namespace,
 * and checks the bytes, order, times, counts, errors and log lines that come back. The fixture
 * starts a driver machine, makes the pair and puts the test's thread at the local end; connections
 * of the peer end are made and destroyed through inside(), on a thread in that namespace. A test
 * usually sends marked or numbered frames from one end and compares them with what a reader at the
 * other end takes. Bind, filter and delivery mode must be in place before the first write, or the
 * reader misses frames. Tests of idle or endless waits install a virtual clock and take it out
 * again before looking at what it recorded.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DriverMachine.h"
#include "LogCapture.h"
#include "Netns.h"
#include "duzAviv/internal/InstallCount.h"
#include "duzAviv/NdisDriver.h"
#include "duzAviv/NdisPing.h"
#include "duzAviv/Packet.h"
#include "contract/NdisuioIoctl.h"
#include "platform/internal/Device.h"
#include "platform/internal/Clock.h"
#include "platform/testing/VirtualClock.h"

namespace {

using testing_support::LogCapture;
using testing_support::Netns;

constexpr unsigned short kEthTypeIPv4 = 0x0800;
// IEEE's EtherTypes for local experiments: nothing else on the link uses them.
constexpr unsigned short kEthTypeTest = 0x88B5;
constexpr unsigned short kEthTypeOther = 0x88B6;
// The smallest payload of an Ethernet frame: with the 14 bytes of header it gives the 60 of
// kFrameBytes, so these frames need no padding and arrive with the length they were written with.
constexpr unsigned int kPayloadBytes = 46;
constexpr unsigned int kFrameBytes = 60;
// The longest frame of a link with the usual MTU: 14 bytes of header and 1500 of payload. A
// reader's buffer of this size holds whatever these tests expect to read.
constexpr unsigned int kReceiveBytes = 1514;
constexpr unsigned int kEchoWaitMs = 3000;
// An upper bound in real milliseconds, not a delay: a read returns as soon as its frame is there,
// so the full time passes only where a frame fails to come.
constexpr unsigned int kFrameWaitMs = 3000;
constexpr char kDriverCategory[] = "duzAviv.NdisDriver";

// The payload counts up from the mark, modulo 256: mark 9 gives 9, 10, and so on up to 54. Two
// frames with different marks therefore differ from byte 14 on, which is the byte the filter
// program and the concurrent writers' test look at.
duzAviv::Packet testFrame(const Netns::End& from, const Netns::End& to, unsigned short etherType, unsigned char mark) {
    std::vector<unsigned char> payload(kPayloadBytes);
    for (unsigned int i = 0; i < kPayloadBytes; ++i) payload[i] = static_cast<unsigned char>(mark + i);
    duzAviv::Packet frame;
    frame.CreateEthFrame(from.mac.c_str(), to.mac.c_str(), etherType, payload.data(), kPayloadBytes);
    return frame;
}

// The count is needed because a packet made for receiving keeps the size of its buffer, 1514
// bytes, however short the frame read into it was. The caller must not ask for more than that
// size.
std::vector<unsigned char> bytesOf(const duzAviv::Packet& packet, unsigned int count) {
    return std::vector<unsigned char>(packet.getData(), packet.getData() + count);
}

// With a start position of 0, rfind can match only at the very beginning, so a prefix that appears
// later in the text does not count.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The clock of the driver's times.
unsigned long long realTimeNs() {
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    // The seconds are widened before the multiplication, so the product is made in 64 bits: 2 s
    // and 5 ns become 2000000005.
    return static_cast<unsigned long long>(now.tv_sec) * 1000000000u + static_cast<unsigned long long>(now.tv_nsec);
}

// Passes the frames whose first payload byte is value: ldb [14]; jeq #value; ret #-1; ret #0.
std::vector<duzAviv::FilterInstruction> firstPayloadByteIs(unsigned char value) {
    // The two middle numbers of an instruction are how many instructions to skip on a match and on
    // a mismatch. For value 9, a frame with 9 at offset 14 skips none and reaches the return that
    // passes it whole; one with 8 there skips one and reaches the return of 0, which refuses it.
    return {{0x30, 0, 0, 14}, {0x15, 0, 1, value}, {0x06, 0, 0, 0xFFFFFFFFu}, {0x06, 0, 0, 0}};
}

// Runs work on a thread inside a namespace: NdisDriver objects bound there must be made there.
template <typename Work>
void inside(const Netns::End& end, Work work) {
    // A network namespace belongs to a thread on Linux, so a short-lived thread enters it and the
    // caller's own thread stays where it is. The join comes before the return because both lambda
    // captures refer to the caller's arguments.
    std::thread([&end, &work] {
        Netns::Enter enter(end);
        // A failed ASSERT in work returns from work alone, not from the test. Tests that assert in
        // there check the connection again after inside() has returned.
        work();
    }).join();
}

// The protocol driver's own file, except that it answers the statistics query with one count where two belong.
class ShortStatisticsFile : public platform::DeviceFile {
public:
    explicit ShortStatisticsFile(std::shared_ptr<platform::DeviceFile> file) : file_(std::move(file)) {}

    bool completeAtOnce(const platform::IoRequest::Parameters& parameters, bool overlapped,
                        Completion* completion) override {
        // The real file gets no chance to complete the statistics query here with its own full
        // answer; control() gives the short one.
        if (isStatistics(parameters.code)) return false;
        return file_->completeAtOnce(parameters, overlapped, completion);
    }
    void read(const std::shared_ptr<platform::IoRequest>& request) override { file_->read(request); }
    void write(const std::shared_ptr<platform::IoRequest>& request) override { file_->write(request); }
    void control(const std::shared_ptr<platform::IoRequest>& request) override {
        if (!isStatistics(request->code())) return file_->control(request);
        // The request ends with success and the size of one count, 8 bytes, where two counts take
        // 16. Nothing but the reported length tells the caller that the second count is missing. A
        // buffer too small even for one count is left unwritten.
        const unsigned long long count = 1;
        if (request->outputSize() >= sizeof count) std::memcpy(request->output(), &count, sizeof count);
        request->complete(ERROR_SUCCESS, sizeof count);
    }
    // Requests passed on by read(), write() and control() belong to the real file, so their
    // cancelling goes there too.
    void cancelled(const std::shared_ptr<platform::IoRequest>& request) override { file_->cancelled(request); }
    void close() override { file_->close(); }

private:
    static bool isStatistics(DWORD code) { return code == IOCTL_NDISUIO_QUERY_STATISTICS; }

    const std::shared_ptr<platform::DeviceFile> file_;
};

// Serves the protocol driver's name with ShortStatisticsFile over the real driver while it lives.
class ShortStatisticsDevice : public platform::Device {
public:
    // The constructor looks the real device up by this name, and the test registers first this
    // device and later the real one under it, so the same constant serves all of them.
    static constexpr const char16_t* kName = u"ZolrNdisuio";

    // The lookup happens at construction, before the test registers this object under the same
    // name. In the opposite order it would find itself, and open() would call itself without end.
    ShortStatisticsDevice() : device_(platform::DeviceRegistry::find(kName)) {}

    bool available() override { return device_->available(); }
    DWORD availability() override { return device_->availability(); }
    // A failed open gives null and leaves the reason that the real device put in error; only a
    // file that did open is wrapped.
    std::shared_ptr<platform::DeviceFile> open(DWORD access, DWORD flags, DWORD* error) override {
        std::shared_ptr<platform::DeviceFile> file = device_->open(access, flags, error);
        return file ? std::make_shared<ShortStatisticsFile>(std::move(file)) : nullptr;
    }
    // Null if nothing was registered under the name at construction. The test checks that first,
    // then keeps this pointer to put the real device back at its end.
    const std::shared_ptr<platform::Device>& real() const { return device_; }

private:
    const std::shared_ptr<platform::Device> device_;
};

// Gives each test a fresh machine and a fresh pair of ends, with the test's own thread at the
// local end. A driver made directly in a test body therefore sees the local adapter, and one for
// the peer has to go through inside().
class NdisDriverFrames : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        // A skip in SetUp keeps the test body from running, but TearDown still runs. The three
        // pointers are null then, and resetting them does nothing.
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        machine_.reset(new driver_tests::DriverMachine);
        net_.reset(new Netns);
        inside_.reset(new Netns::Enter(net_->local()));
    }
    void TearDown() override {
        // The virtual clocks are locals of the test bodies, so none may stay installed once a body
        // has ended, whichever way it was left.
        platform::Clock::use(nullptr);
        // The reverse of SetUp: the thread leaves the namespace first, then the pair goes, and the
        // machine last.
        inside_.reset();
        net_.reset();
        machine_.reset();
    }

    const Netns::End& local() const { return net_->local(); }
    const Netns::End& peer() const { return net_->peer(); }

    // A connection bound to the peer's end with the test EtherType filter.
    std::unique_ptr<duzAviv::NdisDriver> peerReader(bool useTimeouts) {
        // The pointer returned is never null: a failed bind shows in IsBound() and a failed filter
        // only in the frames read. useTimeouts chooses between the reads that take a time-out and
        // the blocking ones.
        std::unique_ptr<duzAviv::NdisDriver> reader;
        inside(peer(), [&] {
            reader.reset(new duzAviv::NdisDriver(false, false, useTimeouts));
            reader->BindToDevice(peer().iface.c_str());
            reader->SetEthType(kEthTypeTest);
        });
        return reader;
    }

    // A connection in batched delivery with that block time-out, bound to the peer's end with the test EtherType.
    std::unique_ptr<duzAviv::NdisDriver> batchedPeerReader(bool useTimeouts, unsigned int blockTimeoutMs) {
        std::unique_ptr<duzAviv::NdisDriver> reader;
        inside(peer(), [&] {
            reader.reset(new duzAviv::NdisDriver(false, false, useTimeouts));
            // The chain stops at the first step that fails, and the caller gets null instead of a
            // reader in the wrong mode or without its filter. The reset is made here so that the
            // object is also destroyed on the thread inside the peer's namespace.
            if (!reader->SetBatchedDelivery(blockTimeoutMs) || !reader->BindToDevice(peer().iface.c_str()) ||
                !reader->SetEthType(kEthTypeTest)) {
                reader.reset();
            }
        });
        return reader;
    }

    // Members are destroyed in the reverse of this order, which is the order TearDown uses.
    std::unique_ptr<driver_tests::DriverMachine> machine_;
    std::unique_ptr<Netns> net_;
    std::unique_ptr<Netns::Enter> inside_;
};

// No driver runs at the peer's end: the echo request goes out as a raw frame from the local end,
// and the reply is the one the peer's own network stack makes. The IPv4 filter lets that reply
// through to the connection.
TEST_F(NdisDriverFrames, PingIsAnsweredByThePeersStack) {
    duzAviv::NdisDriver driver(false, false, true);
    ASSERT_TRUE(driver.IsInstalled());
    ASSERT_TRUE(driver.BindToDevice(local().iface.c_str()));
    ASSERT_TRUE(driver.SetEthType(kEthTypeIPv4));

    duzAviv::Ping ping{duzAviv::Ping::DriverHandle(&driver)};
    std::vector<unsigned char> payload(32);
    // The 32 values run from 0 to 217 in steps of 7, so no byte repeats and a reply that is
    // shifted or cut cannot compare equal.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i * 7);
    ASSERT_TRUE(ping.Send(local().mac.c_str(), peer().mac.c_str(), local().ipv4.c_str(), peer().ipv4.c_str(),
                          payload.data(), static_cast<unsigned int>(payload.size()), kEchoWaitMs, 0x1234, 7));
    ASSERT_TRUE(ping.ReceivedResponse());
    // The sizes are compared fatally first, because the next check builds a vector from the data
    // and that size.
    ASSERT_EQ(ping.ReceivedDataSize(), payload.size());
    EXPECT_EQ(std::vector<unsigned char>(ping.ReceivedData(), ping.ReceivedData() + ping.ReceivedDataSize()), payload);
}

// Every way of reading gets the whole frame that the other end wrote, and only frames of the filter's EtherType.
TEST_F(NdisDriverFrames, FramesCrossWholeWithEveryKindOfRead) {
    enum class Read { Blocking, TimeOut, Overlapped };
    struct Case {
        const char* name;
        bool useTimeouts;
        Read read;
    };
    const Case cases[] = {
        {"blocking read without time-outs", false, Read::Blocking},
        {"time-out read", true, Read::TimeOut},
        {"caller's overlapped read", true, Read::Overlapped},
    };
    duzAviv::NdisDriver writer(false, false, true);
    ASSERT_TRUE(writer.BindToDevice(local().iface.c_str()));
    // Counts on across the cases: they use marks 1 and 2, then 3 and 4, then 5 and 6. A frame left
    // over from an earlier case would not match the one expected.
    unsigned char mark = 0;
    for (const Case& c : cases) {
        std::unique_ptr<duzAviv::NdisDriver> reader = peerReader(c.useTimeouts);
        ASSERT_TRUE(reader->IsBound()) << c.name;
        // 0 means that no frame has been read on this connection yet; the tests further down rely
        // on the same value for connections that are unbound or closed.
        EXPECT_EQ(reader->LastReadArrivalTime(), 0u) << c.name << ": nothing was read yet";
        duzAviv::Packet received(kReceiveBytes);
        OVERLAPPED overlapped = {};
        overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        unsigned long count = 0;
        // The caller's own read is started before a frame is sent, so it cannot complete at once:
        // it has to return false with ERROR_IO_PENDING and signal the event later.
        if (c.read == Read::Overlapped) {
            EXPECT_FALSE(reader->ReadFile(received.getData(), received.getSize(), &count, &overlapped)) << c.name;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING)) << c.name;
        }

        // The frame to be refused goes first. A reader without a working filter would return it
        // and fail the byte comparison, while the opposite order would hide that.
        duzAviv::Packet filteredOut = testFrame(local(), peer(), kEthTypeOther, ++mark);
        duzAviv::Packet wanted = testFrame(local(), peer(), kEthTypeTest, ++mark);
        EXPECT_EQ(writer.WritePacket(filteredOut, 0), kFrameBytes) << c.name;
        EXPECT_EQ(writer.WritePacket(wanted, 0), kFrameBytes) << c.name;

        if (c.read == Read::Overlapped) {
            DWORD transferred = 0;
            ASSERT_EQ(WaitForSingleObject(overlapped.hEvent, kFrameWaitMs), static_cast<DWORD>(WAIT_OBJECT_0)) << c.name;
            ASSERT_TRUE(GetOverlappedResult(nullptr, &overlapped, &transferred, FALSE) ||
                        transferred == kFrameBytes) << c.name;
            count = transferred;
        } else {
            // The blocking form gets 0 as its time-out and returns when a frame is there, however
            // long that takes.
            count = reader->ReadPacket(received, c.read == Read::TimeOut ? kFrameWaitMs : 0);
        }
        // Taken straight after the read, as the upper limit for the arrival time checked below.
        const unsigned long long readAt = realTimeNs();
        // The event may go only now: in the overlapped case the read has signalled it and is
        // finished, and in the other cases no read used it.
        CloseHandle(overlapped.hEvent);
        ASSERT_EQ(count, kFrameBytes) << c.name;
        EXPECT_EQ(bytesOf(received, kFrameBytes), bytesOf(wanted, kFrameBytes)) << c.name;
        // The kernel's times: the frame arrived after the writer handed it over and before the read returned.
        const unsigned long long arrived = reader->LastReadArrivalTime();
        EXPECT_LE(writer.LastWriteTime(), arrived) << c.name;
        EXPECT_LE(arrived, readAt) << c.name;
        // Time since boot differs from the time of day by far more than a minute, so a stamp from
        // such a clock fails here. The subtraction is unsigned, so an arrival later than readAt
        // wraps to a huge number and fails too.
        EXPECT_LT(readAt - arrived, 60ull * 1000000000u) << c.name << ": a time from another clock";
        EXPECT_EQ(received.getSize(), kReceiveBytes) << c.name << ": the packet keeps its size";
        inside(peer(), [&] { reader.reset(); });
    }
}

// The frame has the EtherType that the connection's filter lets through, so if the read runs out
// after 300 ms, the filter is not the cause: a connection is not given what it wrote itself.
TEST_F(NdisDriverFrames, OwnWritesAreNotReadBack) {
    duzAviv::NdisDriver driver(false, false, true);
    ASSERT_TRUE(driver.BindToDevice(local().iface.c_str()));
    ASSERT_TRUE(driver.SetEthType(kEthTypeTest));
    duzAviv::Packet frame = testFrame(local(), peer(), kEthTypeTest, 1);
    ASSERT_EQ(driver.WritePacket(frame, 0), kFrameBytes);
    duzAviv::Packet received(kReceiveBytes);
    EXPECT_EQ(driver.ReadPacket(received, 300), 0u);
}

// Idle reads run out exactly when their time-out says; the clock is virtual, so 10 s take no time.
TEST_F(NdisDriverFrames, IdleReadsTimeOutAfterTheirTimeOut) {
    struct Case {
        const char* name;
        unsigned int timeout;
        // The milliseconds the clock must have seen run out, which differ from the argument only
        // where that is 0.
        DWORD waited;
        bool logsFailure;
    };
    const Case cases[] = {
        {"0 stands for ten seconds", 0, 10000, true},
        {"half a second", 500, 500, false},
    };
    duzAviv::NdisDriver driver(false, false, true);
    ASSERT_TRUE(driver.BindToDevice(local().iface.c_str()));
    ASSERT_TRUE(driver.SetEthType(kEthTypeTest));
    for (const Case& c : cases) {
        // A new clock for each case, so that the list of expired waits holds this read's waits
        // alone.
        platform::VirtualClock clock;
        platform::Clock::use(&clock);
        LogCapture capture(zol::PRIORITY_FAILURE);
        duzAviv::Packet received(kReceiveBytes);
        EXPECT_EQ(driver.ReadPacket(received, c.timeout), 0u) << c.name;
        // The real clock comes back before the results are checked, since clock is destroyed at
        // the end of this round of the loop.
        platform::Clock::use(nullptr);
        // Compares the whole list, so the read must have made one single wait of the full time. A
        // read that waited 250 ms twice would leave two entries and fail, although the sum is
        // right.
        EXPECT_EQ(clock.expiredWaits(), std::vector<DWORD>{c.waited}) << c.name;
        const auto failures = capture.texts(kDriverCategory, 4);
        if (c.logsFailure) {
            // Fatal, because the next check reads the first element.
            ASSERT_EQ(failures.size(), 1u) << c.name;
            EXPECT_EQ(failures[0], "Failed to read! [ReadPacket on " + local().iface +
                                       ": The wait operation timed out. (error 258)]") << c.name;
        } else {
            // The message is evaluated only when the check fails, and then the list has a first
            // element.
            EXPECT_TRUE(failures.empty()) << c.name << ": " << failures[0];
        }
    }
}

// With the virtual clock in place a finite wait would run out at once and be recorded. A frame
// received together with an empty list of expired waits shows that INFINITE reached the wait as
// such and was not turned into some long time-out.
TEST_F(NdisDriverFrames, AnInfiniteReadWaitsForTheFrame) {
    duzAviv::NdisDriver driver(false, false, true);
    ASSERT_TRUE(driver.BindToDevice(local().iface.c_str()));
    ASSERT_TRUE(driver.SetEthType(kEthTypeTest));
    std::unique_ptr<duzAviv::NdisDriver> sender;
    inside(peer(), [&] {
        sender.reset(new duzAviv::NdisDriver(false, false, true));
        sender->BindToDevice(peer().iface.c_str());
    });
    platform::VirtualClock clock;
    platform::Clock::use(&clock);
    duzAviv::Packet frame = testFrame(peer(), local(), kEthTypeTest, 9);
    // This sleep runs on real time, whatever clock the driver uses, so the read has normally begun
    // to wait by the time the frame is sent.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sender->WritePacket(frame, 0);
    });
    duzAviv::Packet received(kReceiveBytes);
    EXPECT_EQ(driver.ReadPacket(received, INFINITE), kFrameBytes);
    // Joined before the clock is taken out, so that the clock does not change while the sender's
    // write is still under way.
    late.join();
    platform::Clock::use(nullptr);
    EXPECT_TRUE(clock.expiredWaits().empty());
    inside(peer(), [&] { sender.reset(); });
}

// A read that found its frame at once leaves its event signalled; the next read on the connection must still
// wait for its own frame, not take that signal for it.
TEST_F(NdisDriverFrames, AReadThatWaitsAfterOneThatDidNotGetsItsFrame) {
    std::unique_ptr<duzAviv::NdisDriver> reader = peerReader(true);
    duzAviv::NdisDriver writer(false, false, true);
    ASSERT_TRUE(writer.BindToDevice(local().iface.c_str()));
    duzAviv::Packet first = testFrame(local(), peer(), kEthTypeTest, 1);
    duzAviv::Packet second = testFrame(local(), peer(), kEthTypeTest, 2);
    // Written before the first read starts, so that this read can find its frame waiting. The
    // second frame is sent only 100 ms later, when the second read should already be waiting.
    ASSERT_EQ(writer.WritePacket(first, 0), kFrameBytes);
    duzAviv::Packet received(kReceiveBytes);
    ASSERT_EQ(reader->ReadPacket(received, kFrameWaitMs), kFrameBytes);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        writer.WritePacket(second, 0);
    });
    EXPECT_EQ(reader->ReadPacket(received, kFrameWaitMs), kFrameBytes);
    late.join();
    // The same buffer serves both reads, so the length alone would not prove much: if the second
    // read brought nothing new, the bytes of the first frame would still be there, and they differ
    // from byte 14 on.
    EXPECT_EQ(bytesOf(received, kFrameBytes), bytesOf(second, kFrameBytes));
    inside(peer(), [&] { reader.reset(); });
}

// Two threads reading with time-outs on one connection at once each wait on an event of their own.
TEST_F(NdisDriverFrames, ConcurrentTimeOutReadsOnOneConnectionEachGetAFrame) {
    std::unique_ptr<duzAviv::NdisDriver> reader = peerReader(true);
    duzAviv::NdisDriver writer(false, false, true);
    ASSERT_TRUE(writer.BindToDevice(local().iface.c_str()));
    // Each thread writes its own element, and the elements are read only after the joins, so the
    // counts need no lock.
    unsigned int counts[2] = {};
    std::vector<std::thread> readers;
    for (unsigned int& count : counts) {
        readers.emplace_back([&reader, &count] {
            duzAviv::Packet received(kReceiveBytes);
            count = reader->ReadPacket(received, kFrameWaitMs);
        });
    }
    // Gives both threads time to be waiting at once before the first frame comes. If the two
    // shared an event, one frame could wake the wrong read or both.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (unsigned char mark = 1; mark <= 2; ++mark) {
        duzAviv::Packet frame = testFrame(local(), peer(), kEthTypeTest, mark);
        EXPECT_EQ(writer.WritePacket(frame, 0), kFrameBytes);
    }
    for (std::thread& thread : readers) thread.join();
    EXPECT_EQ(counts[0], kFrameBytes);
    EXPECT_EQ(counts[1], kFrameBytes);
    inside(peer(), [&] { reader.reset(); });
}

// Threads writing with time-outs on one connection at once, each call with its own event: every frame of each
// crosses, and each write reports its bytes.
TEST_F(NdisDriverFrames, ConcurrentTimeOutWritesOnOneConnectionEachSendTheirFrames) {
    constexpr unsigned char kWriters = 4;
    constexpr unsigned int kFramesEach = 200;
    constexpr unsigned int kMarkAt = 14;  // the payload's first byte, after the Ethernet header
    std::unique_ptr<duzAviv::NdisDriver> reader = peerReader(true);
    duzAviv::NdisDriver writer(false, false, true);
    ASSERT_TRUE(writer.BindToDevice(local().iface.c_str()));
    // One element for each writer thread, touched by no other until the joins, so a plain integer
    // is enough.
    unsigned int written[kWriters] = {};
    std::vector<std::thread> writers;
    for (unsigned char mark = 0; mark < kWriters; ++mark) {
        // The mark is captured by value because the loop goes on changing its variable while the
        // thread runs; the rest is shared by reference and outlives the joins.
        writers.emplace_back([&, mark] {
            duzAviv::Packet frame = testFrame(local(), peer(), kEthTypeTest, mark);
            for (unsigned int i = 0; i < kFramesEach; ++i) {
                if (writer.WritePacket(frame, 0) == kFrameBytes) ++written[mark];
            }
        });
    }
    // Reading starts only when the writers are done, so the reader's connection has to hold the
    // 800 small frames until then.
    for (std::thread& thread : writers) thread.join();
    unsigned int received[kWriters] = {};
    duzAviv::Packet frame(kReceiveBytes);
    // Ends after 800 frames, or at the first read that gives anything but a whole frame. A lost
    // frame thus costs one time-out and shows as a count below 200, not as a test that hangs.
    for (unsigned int i = 0; i < kWriters * kFramesEach && reader->ReadPacket(frame, kFrameWaitMs) == kFrameBytes; ++i) {
        const unsigned char mark = frame.getData()[kMarkAt];
        // The mark comes off the wire, so it is checked before it serves as an index.
        if (mark < kWriters) ++received[mark];
    }
    for (unsigned char mark = 0; mark < kWriters; ++mark) {
        EXPECT_EQ(written[mark], kFramesEach) << "writer " << int(mark);
        EXPECT_EQ(received[mark], kFramesEach) << "writer " << int(mark);
    }
    inside(peer(), [&] { reader.reset(); });
}

TEST_F(NdisDriverFrames, BindingTellsWhatItDid) {
    duzAviv::NdisDriver driver(false, false, true);
    ASSERT_TRUE(driver.IsInstalled());
    // Capturing starts after the driver is known to be installed, so the lines counted below come
    // from the binds alone.
    LogCapture capture(zol::PRIORITY_DETAIL);

    EXPECT_FALSE(driver.BindToDevice("nosuch0"));
    EXPECT_FALSE(driver.IsBound());
    const auto failures = capture.texts(kDriverCategory, 4);
    ASSERT_EQ(failures.size(), 1u);
    // Only the beginning is compared: which error number follows for an adapter that does not
    // exist is left open here, unlike for the name that is too long.
    EXPECT_TRUE(startsWith(failures[0], "Could not open NDIS Device. GetLastError: ")) << failures[0];

    // A name of this length is refused as a wrong parameter, error 87, before it is a question of
    // whether such an adapter exists, and the log line still carries the name in full.
    const std::string tooLong(47, 'v');
    EXPECT_FALSE(driver.BindToDevice(tooLong.c_str()));
    EXPECT_TRUE(capture.contains(kDriverCategory, 4,
                                 "Could not open NDIS Device. GetLastError: 87 [BindToDevice on " + tooLong +
                                     ": The parameter is incorrect. (error 87)]"));

    ASSERT_TRUE(driver.BindToDevice("lo"));
    // Adapter names are compared without regard to case. The second bind to the same adapter
    // succeeds and only logs that nothing had to change.
    EXPECT_TRUE(driver.IsBoundToDevice("LO"));
    ASSERT_TRUE(driver.BindToDevice("lo"));
    EXPECT_TRUE(capture.contains(kDriverCategory, 1, "The NDIS Driver is already bound to lo"));

    // Drops the lines of the binds to lo, which could otherwise satisfy the checks that follow.
    capture.clear();
    ASSERT_TRUE(driver.BindToDevice(local().iface.c_str()));
    EXPECT_TRUE(capture.contains(kDriverCategory, 1, "Binding to new device: " + local().iface));
    EXPECT_TRUE(capture.contains(kDriverCategory, 1, "OpenZolrNetworkDriver::Reference count BEFORE Installing : 0"))
        << "the only user closes, removes, installs and opens again";
    EXPECT_TRUE(driver.IsBoundToDevice(local().iface.c_str()));
    EXPECT_FALSE(driver.IsBoundToDevice("lo"));
    // The rebind took the count down to 0 and up again, so one driver object still counts as one
    // user.
    EXPECT_EQ(*duzAviv::installCount(), 1);
}

// Installed but not bound is a state of its own: the handle to the driver is open, but no adapter
// is behind it. Reads and writes then give 0 with ERROR_INVALID_HANDLE, and each logs its own
// failure.
TEST_F(NdisDriverFrames, AnUnboundConnectionMovesNoFrames) {
    duzAviv::NdisDriver driver(false, false, true);
    ASSERT_TRUE(driver.IsInstalled());
    LogCapture capture(zol::PRIORITY_DETAIL);
    duzAviv::Packet frame = testFrame(local(), peer(), kEthTypeTest, 3);
    // A value that no call here returns, so the error checked afterwards must have been set by the
    // call itself. It is set again before the read, or the write's error would pass for the
    // read's.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(driver.WritePacket(frame, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    duzAviv::Packet received(kReceiveBytes);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(driver.ReadPacket(received, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // The filter request goes to the open handle even unbound; the driver refuses it there.
    EXPECT_FALSE(driver.SetEthType(kEthTypeTest));
    const auto failures = capture.texts(kDriverCategory, 4);
    // One line for each failed call, in the order of the calls: write, read, filter. An additional
    // line from any of them would shift the indexes below.
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0], "WritePacket while not bound to an adapter: The handle is invalid. (error 6)");
    EXPECT_EQ(failures[1], "Failed to read! [ReadPacket while not bound to an adapter: The handle is invalid. (error 6)]");
    EXPECT_TRUE(startsWith(failures[2], "IOCTL_NDISUIO_SET_ETHER_TYPE failed: ")) << failures[2];
    unsigned long returned = 0;
    // This call reaches the open handle too, since it ends with ERROR_INVALID_FUNCTION and not
    // with ERROR_INVALID_HANDLE: the driver turned the code down, not the connection.
    EXPECT_FALSE(driver.DeviceIoControl(0x12C8FC, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
}

TEST_F(NdisDriverFrames, WritePacketWithATimeOutReportsTheBytesWritten) {
    duzAviv::NdisDriver driver(false, false, true);
    ASSERT_TRUE(driver.BindToDevice(local().iface.c_str()));
    duzAviv::Packet frame = testFrame(local(), peer(), kEthTypeTest, 5);
    // The same frame goes out three ways over the test, and each must report 60 bytes: here with a
    // time-out in the time-out form, further down with 0 in the blocking form.
    EXPECT_EQ(driver.WritePacket(frame, 250), kFrameBytes);
    duzAviv::NdisDriver withoutTimeouts(false, false, false);
    ASSERT_TRUE(withoutTimeouts.BindToDevice(local().iface.c_str()));
    EXPECT_EQ(withoutTimeouts.WritePacket(frame, 0), kFrameBytes);
}

TEST_F(NdisDriverFrames, ACopyHasAConnectionOfItsOwnOnTheSameAdapterAndFilter) {
    duzAviv::NdisDriver original(false, false, true);
    ASSERT_TRUE(original.BindToDevice(local().iface.c_str()));
    ASSERT_TRUE(original.SetEthType(kEthTypeTest));
    duzAviv::NdisDriver copy(original);
    // One count for each object: the copy is a user of the driver in its own right. After the
    // assignment below it is 3, so assigning leaves neither a count too many nor one too few.
    EXPECT_EQ(*duzAviv::installCount(), 2);
    EXPECT_TRUE(copy.IsBoundToDevice(local().iface.c_str()));

    duzAviv::NdisDriver assigned(false, false, true);
    assigned = copy;
    EXPECT_EQ(*duzAviv::installCount(), 3);
    EXPECT_TRUE(assigned.IsBoundToDevice(local().iface.c_str()));

    std::unique_ptr<duzAviv::NdisDriver> sender;
    inside(peer(), [&] {
        sender.reset(new duzAviv::NdisDriver(false, false, true));
        sender->BindToDevice(peer().iface.c_str());
    });
    // Sent before the wanted frame, so that a copy which lost the filter would read this one first
    // and fail the comparison.
    duzAviv::Packet other = testFrame(peer(), local(), kEthTypeOther, 1);
    duzAviv::Packet wanted = testFrame(peer(), local(), kEthTypeTest, 2);
    sender->WritePacket(other, 0);
    sender->WritePacket(wanted, 0);
    // One frame is sent and each of the three must read it. If two objects shared a handle, the
    // first would take the frame and the second would time out.
    for (duzAviv::NdisDriver* connection : {&original, &copy, &assigned}) {
        duzAviv::Packet received(kReceiveBytes);
        ASSERT_EQ(connection->ReadPacket(received, kFrameWaitMs), kFrameBytes);
        EXPECT_EQ(bytesOf(received, kFrameBytes), bytesOf(wanted, kFrameBytes));
    }
    inside(peer(), [&] { sender.reset(); });
}

TEST_F(NdisDriverFrames, ACopyAfterARebindTakesTheFilterOfTheNewHandle) {
    duzAviv::NdisDriver original(false, false, true);
    ASSERT_TRUE(original.BindToDevice("lo"));
    ASSERT_TRUE(original.SetEthType(kEthTypeTest));
    // The rebind opens a new handle, and the filter set above belonged to the old one. A copy must
    // take the state of the handle as it is now, not a filter remembered from before.
    ASSERT_TRUE(original.BindToDevice(local().iface.c_str()));
    duzAviv::NdisDriver copy(original);

    std::unique_ptr<duzAviv::NdisDriver> sender;
    inside(peer(), [&] {
        sender.reset(new duzAviv::NdisDriver(false, false, true));
        sender->BindToDevice(peer().iface.c_str());
    });
    // An EtherType that the old filter would have refused: both connections can read this frame
    // only if neither has that filter any more.
    duzAviv::Packet other = testFrame(peer(), local(), kEthTypeOther, 4);
    sender->WritePacket(other, 0);
    for (duzAviv::NdisDriver* connection : {&original, &copy}) {
        duzAviv::Packet received(kReceiveBytes);
        ASSERT_EQ(connection->ReadPacket(received, kFrameWaitMs), kFrameBytes) << "the new handle has no filter";
        EXPECT_EQ(bytesOf(received, kFrameBytes), bytesOf(other, kFrameBytes));
    }
    inside(peer(), [&] { sender.reset(); });
}

// ReadPackets in each delivery mode and read form: every frame, whole and in order, with the kernel's times, whether
// it found several waiting or waited for the first.
TEST_F(NdisDriverFrames, ReadPacketsTakesEveryFrameInOrderWithItsArrivalTime) {
    struct Case {
        const char* name;
        bool useTimeouts;
        // 0 asks for immediate delivery; any other value asks for batched delivery with that many
        // milliseconds before a block that is not full is handed over.
        unsigned int blockTimeoutMs;
    };
    const Case cases[] = {
        {"immediate, time-out form", true, 0},
        {"immediate, blocking form", false, 0},
        {"batched, time-out form", true, 10},
    };
    constexpr unsigned int kFrames = 40;
    // Fewer than the 27 frames that pass the filter, so at least two calls are needed and the
    // order is also checked from one call to the next.
    constexpr unsigned int kMostPerCall = 16;
    constexpr unsigned int kBufferBytes = 64 * 1024;
    duzAviv::NdisDriver writer(false, false, true);
    ASSERT_TRUE(writer.BindToDevice(local().iface.c_str()));
    for (const Case& c : cases) {
        std::unique_ptr<duzAviv::NdisDriver> reader = peerReader(c.useTimeouts);
        ASSERT_TRUE(reader->SetBatchedDelivery(c.blockTimeoutMs)) << c.name;
        std::vector<duzAviv::Packet> sent;
        const unsigned long long before = realTimeNs();
        for (unsigned int i = 0; i < kFrames; ++i) {
            // Every third frame has the other EtherType: 13 of the 40, numbers 2 to 38. The
            // remaining 27 are what the reader must see, and 40 * 2 / 3 + 1 in integers gives the
            // same 27 as the loop's limit.
            sent.push_back(testFrame(local(), peer(), i % 3 == 2 ? kEthTypeOther : kEthTypeTest,
                                     static_cast<unsigned char>(i)));
            ASSERT_EQ(writer.WritePacket(sent.back(), 0), kFrameBytes) << c.name;
        }
        std::vector<std::vector<unsigned char>> got;
        std::vector<unsigned long long> times;
        std::vector<unsigned char> buffer(kBufferBytes);
        duzAviv::ReceivedFrame frames[kMostPerCall];
        // Bounded: each call takes at least one frame or times out.
        for (unsigned int call = 0; call < kFrames && got.size() < kFrames * 2 / 3 + 1; ++call) {
            const unsigned int count = reader->ReadPackets(buffer.data(), kBufferBytes, frames, kMostPerCall,
                                                           c.useTimeouts ? kFrameWaitMs : 0);
            // Fatal, since an empty call would otherwise be repeated up to 40 times, each with its
            // full time-out.
            ASSERT_NE(count, 0u) << c.name << ": error " << GetLastError();
            ASSERT_LE(count, kMostPerCall) << c.name;
            for (unsigned int f = 0; f < count; ++f) {
                // Checked before the copy below reads that part of the buffer.
                ASSERT_LE(frames[f].offset + frames[f].length, kBufferBytes) << c.name;
                got.emplace_back(buffer.data() + frames[f].offset, buffer.data() + frames[f].offset + frames[f].length);
                times.push_back(frames[f].arrivalTime);
            }
            // After a call that took several frames, the connection's last arrival time is that of
            // the last one handed out, not of the first.
            EXPECT_EQ(reader->LastReadArrivalTime(), times.back()) << c.name;
        }
        std::vector<std::vector<unsigned char>> wanted;
        for (unsigned int i = 0; i < kFrames; ++i) {
            if (i % 3 != 2) wanted.push_back(bytesOf(sent[i], kFrameBytes));
        }
        EXPECT_EQ(got, wanted) << c.name;
        for (std::size_t i = 0; i < times.size(); ++i) {
            EXPECT_LE(before, times[i]) << c.name << ": frame " << i;
            if (i > 0) {
                EXPECT_LE(times[i - 1], times[i]) << c.name << ": frame " << i;
            }
        }
        // Only the time-out form can show that nothing is left, since a blocking read would have
        // nothing to end it. It also shows that no frame of the other EtherType comes late.
        if (c.useTimeouts) {
            EXPECT_EQ(reader->ReadPackets(buffer.data(), kBufferBytes, frames, kMostPerCall, 200), 0u) << c.name;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT)) << c.name;
        }
        inside(peer(), [&] { reader.reset(); });
    }
}

// Full-size frames of the test EtherType, numbered from 0 in their first payload bytes (big-endian), written at once.
std::vector<duzAviv::Packet> numberedFullFrames(const Netns::End& from, const Netns::End& to, unsigned int count) {
    constexpr unsigned int kFullPayload = 1500;
    std::vector<duzAviv::Packet> frames;
    std::vector<unsigned char> payload(kFullPayload);
    for (unsigned int n = 0; n < count; ++n) {
        // The filling shifts by 7 from one frame to the next and repeats only after 256 frames, so
        // mixed-up parts of neighbouring frames show in a byte comparison. The number written over
        // the first four bytes is what tells frame 0 from frame 256.
        for (unsigned int i = 0; i < kFullPayload; ++i) payload[i] = static_cast<unsigned char>(n * 7 + i);
        // The highest byte comes first: 300 becomes 0, 0, 1, 44.
        for (int byte = 0; byte < 4; ++byte) payload[byte] = static_cast<unsigned char>(n >> (24 - 8 * byte));
        frames.emplace_back();
        frames.back().CreateEthFrame(from.mac.c_str(), to.mac.c_str(), kEthTypeTest, payload.data(), kFullPayload);
    }
    return frames;
}

unsigned int numberOf(const std::vector<unsigned char>& frame) {
    constexpr std::size_t kPayload = 14;
    unsigned int n = 0;
    // Undoes the numbering: 0, 0, 1, 44 gives 1 * 256 + 44 = 300. at() throws for a frame shorter
    // than 18 bytes instead of reading past its end.
    for (int byte = 0; byte < 4; ++byte) n = n << 8 | frame.at(kPayload + byte);
    return n;
}

// ReadPackets until a call comes back empty or count frames are in: the frames, their times and the calls made.
struct Drained {
    std::vector<std::vector<unsigned char>> frames;
    std::vector<unsigned long long> times;
    unsigned int calls = 0;
};

// The last call may bring more than is still missing, since only the buffer and the 1024 entries
// limit a call. Callers therefore compare the number of frames for equality, and a duplicate makes
// it too large.
Drained readPacketsUntilQuiet(duzAviv::NdisDriver& reader, unsigned int bufferBytes, unsigned int count,
                              unsigned int quietMs) {
    constexpr unsigned int kMostPerCall = 1024;
    Drained got;
    std::vector<unsigned char> buffer(bufferBytes);
    std::vector<duzAviv::ReceivedFrame> frames(kMostPerCall);
    // Bounded: a call that takes no frame ends the loop.
    while (got.frames.size() < count) {
        const unsigned int taken = reader.ReadPackets(buffer.data(), bufferBytes, frames.data(), kMostPerCall, quietMs);
        // The empty call that ends the loop is counted as well.
        ++got.calls;
        if (taken == 0) break;
        for (unsigned int f = 0; f < taken; ++f) {
            // Not fatal, because ASSERT cannot be used in a function that returns a value.
            EXPECT_LE(frames[f].offset + frames[f].length, bufferBytes);
            got.frames.emplace_back(buffer.data() + frames[f].offset, buffer.data() + frames[f].offset + frames[f].length);
            got.times.push_back(frames[f].arrivalTime);
        }
    }
    return got;
}

// Batched delivery over several of the kernel's blocks, read into a buffer that holds only some of a block's frames:
// each call takes as many as fit and leaves the next whole for the call after it; every frame comes once, whole and
// in order, in either read form, and none is counted as dropped.
TEST_F(NdisDriverFrames, BatchedFramesComeInOrderAcrossBlocksAndCallsThatFillTheBuffer) {
    constexpr unsigned int kFrames = 420;  // more than two of the kernel's blocks of full-size frames
    constexpr unsigned int kBufferBytes = 40000;  // some 25 full-size frames and their records
    constexpr unsigned int kBlockTimeoutMs = 10;
    duzAviv::NdisDriver writer(false, false, true);
    ASSERT_TRUE(writer.BindToDevice(local().iface.c_str()));
    for (bool useTimeouts : {true, false}) {
        std::unique_ptr<duzAviv::NdisDriver> reader;
        inside(peer(), [&] {
            reader.reset(new duzAviv::NdisDriver(false, false, useTimeouts));
            ASSERT_TRUE(reader->SetBatchedDelivery(kBlockTimeoutMs));
            ASSERT_TRUE(reader->BindToDevice(peer().iface.c_str()));
            ASSERT_TRUE(reader->SetEthType(kEthTypeTest));
        });
        ASSERT_TRUE(reader && reader->IsBound());
        std::vector<duzAviv::Packet> sent = numberedFullFrames(local(), peer(), kFrames);
        // The whole burst is written before the first read, so the frames are spread over several
        // blocks by the time reading starts.
        for (duzAviv::Packet& frame : sent) ASSERT_EQ(writer.WritePacket(frame, 0), frame.getSize());
        // Stops at the 420th frame without another call. In the blocking form a further call would
        // wait for a frame that nobody sends.
        const Drained got = readPacketsUntilQuiet(*reader, kBufferBytes, kFrames, kFrameWaitMs);
        ASSERT_EQ(got.frames.size(), kFrames) << (useTimeouts ? "time-out form" : "blocking form");
        for (unsigned int i = 0; i < kFrames; ++i) {
            ASSERT_EQ(numberOf(got.frames[i]), i) << "frame " << i;
            EXPECT_EQ(got.frames[i], bytesOf(sent[i], sent[i].getSize())) << "frame " << i;
            if (i > 0) {
                EXPECT_LE(got.times[i - 1], got.times[i]) << "frame " << i;
            }
        }
        // The frames are 1514 bytes long, so 420 * 1514 / 40000 gives at least 15 calls. Fewer
        // would mean that a call claimed more bytes than its buffer has.
        EXPECT_GE(got.calls, kFrames * sent[0].getSize() / kBufferBytes) << "a call took more than its buffer holds";
        unsigned long long received = 0;
        // Starts at a value other than the expected 0, so the check below also proves that the
        // count was written.
        unsigned long long dropped = 9;
        ASSERT_TRUE(reader->GetStatistics(&received, &dropped));
        EXPECT_EQ(received, kFrames);
        EXPECT_EQ(dropped, 0u);
        inside(peer(), [&] { reader.reset(); });
    }
}

// A block that is not full is handed over at its time-out: a waiting ReadPackets gets its few frames in one call.
TEST_F(NdisDriverFrames, ABatchedBlockThatIsNotFullComesWholeAfterItsTimeOut) {
    constexpr unsigned int kBlockTimeoutMs = 50;
    constexpr unsigned int kFrames = 3;
    std::unique_ptr<duzAviv::NdisDriver> reader;
    inside(peer(), [&] {
        reader.reset(new duzAviv::NdisDriver(false, false, true));
        ASSERT_TRUE(reader->BindToDevice(peer().iface.c_str()));
        ASSERT_TRUE(reader->SetEthType(kEthTypeTest));
        // After the bind: the ring is made again in the new mode.
        ASSERT_TRUE(reader->SetBatchedDelivery(kBlockTimeoutMs));
    });
    ASSERT_TRUE(reader && reader->IsBound());
    duzAviv::NdisDriver writer(false, false, true);
    ASSERT_TRUE(writer.BindToDevice(local().iface.c_str()));
    std::vector<duzAviv::Packet> sent;
    for (unsigned int i = 0; i < kFrames; ++i) {
        // The marks are 0, 10 and 20, so each of the three payloads starts differently and a wrong
        // order shows.
        sent.push_back(testFrame(local(), peer(), kEthTypeTest, static_cast<unsigned char>(10 * i)));
        ASSERT_EQ(writer.WritePacket(sent.back(), 0), kFrameBytes);
    }
    // Both the 65536 bytes and the 8 entries are far more than three small frames need. If a call
    // returned fewer than three, the limits of the call would not be the cause.
    std::vector<unsigned char> buffer(1 << 16);
    duzAviv::ReceivedFrame frames[8];
    const unsigned int count = reader->ReadPackets(buffer.data(), static_cast<unsigned int>(buffer.size()), frames, 8,
                                                   kFrameWaitMs);
    ASSERT_EQ(count, kFrames) << "the block's frames in one call; error " << GetLastError();
    for (unsigned int i = 0; i < kFrames; ++i) {
        const std::vector<unsigned char> got(buffer.data() + frames[i].offset,
                                             buffer.data() + frames[i].offset + frames[i].length);
        EXPECT_EQ(got, bytesOf(sent[i], kFrameBytes)) << "frame " << i;
    }
    // Nothing may be left over: a frame handed out a second time would end this wait early.
    EXPECT_EQ(reader->ReadPackets(buffer.data(), static_cast<unsigned int>(buffer.size()), frames, 8, 200), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
    inside(peer(), [&] { reader.reset(); });
}

// Frames that find the ring full are lost, counted in GetStatistics: those read and those dropped make up those
// received, and the ones read are still in order.
TEST_F(NdisDriverFrames, FramesTheBatchedRingHadNoRoomForAreCountedAsDropped) {
    constexpr unsigned int kFrames = 3000;  // more full-size frames than the ring holds
    std::unique_ptr<duzAviv::NdisDriver> reader;
    inside(peer(), [&] {
        reader.reset(new duzAviv::NdisDriver(false, false, true));
        ASSERT_TRUE(reader->SetBatchedDelivery(10));
        ASSERT_TRUE(reader->BindToDevice(peer().iface.c_str()));
        ASSERT_TRUE(reader->SetEthType(kEthTypeTest));
    });
    ASSERT_TRUE(reader && reader->IsBound());
    duzAviv::NdisDriver writer(false, false, true);
    ASSERT_TRUE(writer.BindToDevice(local().iface.c_str()));
    std::vector<duzAviv::Packet> sent = numberedFullFrames(local(), peer(), kFrames);
    // No read takes place until the last write is done; a reader that kept up would leave room in
    // the ring, and nothing would be dropped.
    for (duzAviv::Packet& frame : sent) ASSERT_EQ(writer.WritePacket(frame, 0), frame.getSize());
    // Here the count cannot be reached, since some frames are lost, so the loop ends with a call
    // that stays empty for 300 ms.
    const Drained got = readPacketsUntilQuiet(*reader, 1 << 18, kFrames, 300);
    unsigned long long received = 0;
    unsigned long long dropped = 0;
    ASSERT_TRUE(reader->GetStatistics(&received, &dropped));
    EXPECT_GT(dropped, 0u) << "the ring held every frame";
    EXPECT_LT(got.frames.size(), kFrames);
    // If 1000 of the 3000 frames were dropped and 2000 read, the received count would have to be
    // 3000: dropped frames are part of it, not extra to it.
    EXPECT_EQ(got.frames.size() + dropped, received);
    EXPECT_LE(received, kFrames);
    for (std::size_t i = 1; i < got.frames.size(); ++i) {
        // Strictly rising, not consecutive: the lost frames leave gaps in the numbers, but a frame
        // that comes twice or too late still fails.
        ASSERT_LT(numberOf(got.frames[i - 1]), numberOf(got.frames[i])) << "frame " << i;
    }
    inside(peer(), [&] { reader.reset(); });
}

TEST_F(NdisDriverFrames, TheExtensionsOfAnUnboundConnection) {
    duzAviv::NdisDriver driver(false, false, true);
    ASSERT_TRUE(driver.IsInstalled());
    EXPECT_EQ(driver.LastReadArrivalTime(), 0u);
    EXPECT_EQ(driver.LastWriteTime(), 0u);
    // Starting values that the driver would hardly report for an unbound connection, so an
    // overwritten one shows.
    unsigned long long received = 7;
    unsigned long long dropped = 7;
    EXPECT_FALSE(driver.GetStatistics(&received, &dropped));
    EXPECT_EQ(received, 7u) << "nothing is written on failure";
    const std::vector<duzAviv::FilterInstruction> program = firstPayloadByteIs(1);
    EXPECT_FALSE(driver.SetFilterProgram(program.data(), static_cast<unsigned int>(program.size())));
    // The delivery mode is the handle's, kept for its bind.
    EXPECT_TRUE(driver.SetBatchedDelivery(20));
    // Both modes are accepted without an adapter, unlike the filter program above, which fails
    // while the connection is unbound.
    EXPECT_TRUE(driver.SetBatchedDelivery(0));
    unsigned char buffer[64];
    duzAviv::ReceivedFrame frames[2];
    // The frames are not looked at, only that the call ends with the reason for the missing
    // adapter and not with a time-out after 100 ms.
    EXPECT_EQ(driver.ReadPackets(buffer, sizeof buffer, frames, 2, 100), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A driver whose answer to the statistics query is short: the call fails with a reason, not a stale last error, and
// leaves the caller's counts alone.
TEST_F(NdisDriverFrames, AShortStatisticsAnswerFailsWithAReason) {
    const auto shortDevice = std::make_shared<ShortStatisticsDevice>();
    ASSERT_TRUE(shortDevice->real());
    // Registered before the driver object is made, so that the handle it opens goes through the
    // wrapping file.
    platform::DeviceRegistry::add(ShortStatisticsDevice::kName, shortDevice);
    // A destructor puts the real device back even when a failed ASSERT leaves the test early. The
    // driver is declared after it and so destroyed before it, which closes the wrapped file while
    // the wrapping device is still registered.
    struct Restore {
        std::shared_ptr<platform::Device> real;
        ~Restore() { platform::DeviceRegistry::add(ShortStatisticsDevice::kName, real); }
    } restore{shortDevice->real()};

    duzAviv::NdisDriver driver(false, false, true);
    ASSERT_TRUE(driver.IsInstalled());
    ASSERT_TRUE(driver.BindToDevice(local().iface.c_str()));
    // Taken from warnings upwards and then sorted out by category alone, so the one failure line
    // is found whichever of those priorities it has.
    LogCapture capture(zol::PRIORITY_WARNING);
    unsigned long long received = 7;
    unsigned long long dropped = 7;
    // Clears the last error first, so ERROR_INVALID_DATA below can come only from the call.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(driver.GetStatistics(&received, &dropped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(received, 7u);
    EXPECT_EQ(dropped, 7u);
    std::vector<std::string> failures;
    for (const LogCapture::Entry& entry : capture.entries()) {
        if (entry.category == kDriverCategory) failures.push_back(entry.text);
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(startsWith(failures[0], "GetStatistics on ")) << failures[0];
    EXPECT_NE(failures[0].find("The data is invalid. (error 13)"), std::string::npos) << failures[0];
}

// Batched delivery chosen before the bind, an EtherType filter and a filter program on top: a frame must pass
// both, and a copy of the connection gets the same mode, filter and program on a handle of its own.
TEST_F(NdisDriverFrames, BatchedDeliveryAndAFilterProgramCarryOverToACopy) {
    constexpr unsigned int kBlockTimeoutMs = 20;
    std::unique_ptr<duzAviv::NdisDriver> reader;
    std::unique_ptr<duzAviv::NdisDriver> copy;
    const std::vector<duzAviv::FilterInstruction> program = firstPayloadByteIs(9);
    inside(peer(), [&] {
        reader.reset(new duzAviv::NdisDriver(false, false, true));
        ASSERT_TRUE(reader->SetBatchedDelivery(kBlockTimeoutMs));
        ASSERT_TRUE(reader->BindToDevice(peer().iface.c_str()));
        ASSERT_TRUE(reader->SetEthType(kEthTypeTest));
        ASSERT_TRUE(reader->SetFilterProgram(program.data(), static_cast<unsigned int>(program.size())));
        // The copy opens a handle of its own and binds it, so it has to be made in the peer's
        // namespace, as the original was.
        copy.reset(new duzAviv::NdisDriver(*reader));
    });
    ASSERT_TRUE(reader && copy);
    ASSERT_TRUE(copy->IsBound());
    duzAviv::NdisDriver writer(false, false, true);
    ASSERT_TRUE(writer.BindToDevice(local().iface.c_str()));
    // testFrame's payload starts at its mark.
    duzAviv::Packet refusedByProgram = testFrame(local(), peer(), kEthTypeTest, 8);
    // Each of the two unwanted frames fails one filter only: the one marked 8 has the right
    // EtherType, and this one has the right mark. Whichever filter were missing, one of them would
    // come out before the wanted frame.
    duzAviv::Packet refusedByType = testFrame(local(), peer(), kEthTypeOther, 9);
    duzAviv::Packet wanted = testFrame(local(), peer(), kEthTypeTest, 9);
    for (duzAviv::Packet* frame : {&refusedByProgram, &refusedByType, &wanted}) {
        ASSERT_EQ(writer.WritePacket(*frame, 0), kFrameBytes);
    }
    for (duzAviv::NdisDriver* connection : {reader.get(), copy.get()}) {
        duzAviv::Packet received(kReceiveBytes);
        ASSERT_EQ(connection->ReadPacket(received, kFrameWaitMs), kFrameBytes);
        EXPECT_EQ(bytesOf(received, kFrameBytes), bytesOf(wanted, kFrameBytes));
        // The wait of 300 ms is well above the block time-out of 20 ms, so a further frame would
        // have been handed over by then.
        EXPECT_EQ(connection->ReadPacket(received, 300), 0u) << "only one frame passes both filters";
        unsigned long long passed = 0;
        unsigned long long dropped = 9;
        ASSERT_TRUE(connection->GetStatistics(&passed, &dropped));
        EXPECT_GE(passed, 1u) << "the frame read passed both filters";
        EXPECT_EQ(dropped, 0u);
    }
    // Without the program the EtherType filter alone decides again.
    ASSERT_TRUE(reader->SetFilterProgram(nullptr, 0));
    // The first copy of this frame was turned away on arrival and is not waiting anywhere, so it
    // has to be sent again. Only the original lost its program; the copy keeps its own.
    ASSERT_EQ(writer.WritePacket(refusedByProgram, 0), kFrameBytes);
    duzAviv::Packet received(kReceiveBytes);
    ASSERT_EQ(reader->ReadPacket(received, kFrameWaitMs), kFrameBytes);
    EXPECT_EQ(bytesOf(received, kFrameBytes), bytesOf(refusedByProgram, kFrameBytes));
    inside(peer(), [&] {
        copy.reset();
        reader.reset();
    });
}

// Numbered full-size frames for the tests of batched delivery: more than two of the kernel's
// blocks, so that the first blocks are handed over as soon as they are full and the last one at its time-out.
constexpr unsigned int kBurstFrames = 400;
// Fewer full-size frames than one of the kernel's blocks holds.
constexpr unsigned int kFewerThanABlock = 100;
// Long enough that a block the burst left open stays open while a test reads what came before it.
constexpr unsigned int kLongBlockTimeoutMs = 2000;
// Must stay above kLongBlockTimeoutMs: a read that waits for the open block has to outlast the
// block's 2000 ms.
constexpr unsigned int kBlockWaitMs = 10000;

// A frame together with the time that belongs to it. LastReadArrivalTime() speaks of the latest
// read only, so the time has to be stored before the next read replaces it.
struct Taken {
    std::vector<unsigned char> bytes;
    unsigned long long arrivalTime;
};

// Reads ReadPacket's frames with the time-out given until one fails; the frames and the failure's last error.
std::vector<Taken> readPacketsUntilFailure(duzAviv::NdisDriver& reader, unsigned int timeout, unsigned int most,
                                           DWORD* error) {
    // If the limit is reached first, error stays at ERROR_SUCCESS, which tells the caller that no
    // read failed.
    std::vector<Taken> got;
    duzAviv::Packet packet(kReceiveBytes);
    *error = ERROR_SUCCESS;
    // Bounded by most.
    while (got.size() < most) {
        const unsigned int length = reader.ReadPacket(packet, timeout);
        if (length == 0) {
            *error = GetLastError();
            break;
        }
        // The time is fetched right after its read, which pairs the two correctly only while no
        // other thread reads on this connection.
        got.push_back({bytesOf(packet, length), reader.LastReadArrivalTime()});
    }
    return got;
}

// In batched delivery every way of reading takes the next frames of the blocks handed over: mixed on one connection,
// the reads get every frame once and in order, each with the arrival time that a connection reading with ReadPackets
// alone sees for it.
TEST_F(NdisDriverFrames, BatchedReadsOfEveryKindShareTheFramesInOrderWithTheirOwnTimes) {
    enum class Read { Packet, Packets, FileTimeOut, FileOverlapped, FileBlocking };
    struct Case {
        const char* name;
        bool useTimeouts;
        // The kinds of read to use, taken in turn and repeated until the burst is read.
        std::vector<Read> turns;
    };
    const Case cases[] = {
        {"time-out form", true,
         {Read::Packet, Read::Packet, Read::Packets, Read::FileTimeOut, Read::Packet, Read::FileOverlapped}},
        {"blocking form", false, {Read::Packet, Read::Packets, Read::Packet, Read::FileBlocking, Read::Packet}},
    };
    constexpr unsigned int kBlockTimeoutMs = 10;
    // Room for three full-size frames: a ReadPackets takes some of what was handed over, not all.
    constexpr unsigned int kSeveralBytes = 3 * 1514;
    // More entries than the three frames that fit into the buffer, so it is the buffer's size that
    // ends a call and not the number of entries.
    constexpr unsigned int kMostSeveral = 8;
    duzAviv::NdisDriver writer(false, false, true);
    ASSERT_TRUE(writer.BindToDevice(local().iface.c_str()));
    for (const Case& c : cases) {
        std::unique_ptr<duzAviv::NdisDriver> reader = batchedPeerReader(c.useTimeouts, kBlockTimeoutMs);
        // A second connection on the same end gets the same frames in a ring of its own. Reading
        // it with ReadPackets alone gives the times to compare with, so the two must both be bound
        // before the first write.
        std::unique_ptr<duzAviv::NdisDriver> witness = batchedPeerReader(true, kBlockTimeoutMs);
        ASSERT_TRUE(reader && witness) << c.name;
        std::vector<duzAviv::Packet> sent = numberedFullFrames(local(), peer(), kBurstFrames);
        for (duzAviv::Packet& frame : sent) ASSERT_EQ(writer.WritePacket(frame, 0), frame.getSize()) << c.name;

        std::vector<Taken> got;
        std::vector<unsigned char> buffer(kReceiveBytes);
        std::vector<unsigned char> several(kSeveralBytes);
        duzAviv::ReceivedFrame frames[kMostSeveral];
        // Bounded: each turn takes a frame or fails the test.
        for (unsigned int turn = 0; got.size() < kBurstFrames && turn < kBurstFrames; ++turn) {
            // The turn modulo the length of the list: with the six kinds of the time-out form,
            // turn 7 is again the second one. Every turn takes at least one frame, so 400 turns
            // are enough for 400 frames.
            const Read read = c.turns[turn % c.turns.size()];
            unsigned long count = 0;
            if (read == Read::Packet) {
                duzAviv::Packet packet(kReceiveBytes);
                count = reader->ReadPacket(packet, kFrameWaitMs);
                ASSERT_NE(count, 0u) << c.name << ": turn " << turn << ", error " << GetLastError();
                got.push_back({bytesOf(packet, count), reader->LastReadArrivalTime()});
            } else if (read == Read::Packets) {
                const unsigned int taken =
                    reader->ReadPackets(several.data(), kSeveralBytes, frames, kMostSeveral, kFrameWaitMs);
                ASSERT_NE(taken, 0u) << c.name << ": turn " << turn << ", error " << GetLastError();
                for (unsigned int f = 0; f < taken; ++f) {
                    ASSERT_LE(frames[f].offset + frames[f].length, kSeveralBytes) << c.name;
                    got.push_back({std::vector<unsigned char>(several.data() + frames[f].offset,
                                                              several.data() + frames[f].offset + frames[f].length),
                                   frames[f].arrivalTime});
                }
                EXPECT_EQ(reader->LastReadArrivalTime(), got.back().arrivalTime) << c.name << ": turn " << turn;
            } else if (read == Read::FileOverlapped) {
                OVERLAPPED overlapped = {};
                overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
                // Either outcome is right here: a frame already handed over can complete the read
                // at once, and otherwise it is pending until the next block comes. Both paths must
                // end with the same facts in the OVERLAPPED.
                if (!reader->ReadFile(buffer.data(), kReceiveBytes, &count, &overlapped)) {
                    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING)) << c.name;
                    ASSERT_EQ(WaitForSingleObject(overlapped.hEvent, kFrameWaitMs), static_cast<DWORD>(WAIT_OBJECT_0))
                        << c.name;
                    // For a read that was pending, the number of bytes is found in the OVERLAPPED,
                    // because count was not filled by the call that started it.
                    count = static_cast<unsigned long>(overlapped.InternalHigh);
                } else {
                    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0))
                        << c.name << ": a read completed at once signals its event";
                    EXPECT_EQ(overlapped.InternalHigh, count) << c.name;
                    EXPECT_TRUE(HasOverlappedIoCompleted(&overlapped)) << c.name;
                }
                CloseHandle(overlapped.hEvent);
                ASSERT_NE(count, 0u) << c.name;
                got.push_back({std::vector<unsigned char>(buffer.begin(), buffer.begin() + count),
                               reader->LastReadArrivalTime()});
            } else {
                // Two overloads that differ in the last argument: a number of milliseconds, or a
                // pointer to an OVERLAPPED, which is null for a read that blocks.
                const bool done = read == Read::FileTimeOut
                                      ? reader->ReadFile(buffer.data(), kReceiveBytes, &count, kFrameWaitMs)
                                      : reader->ReadFile(buffer.data(), kReceiveBytes, &count, nullptr);
                ASSERT_TRUE(done) << c.name << ": turn " << turn << ", error " << GetLastError();
                got.push_back({std::vector<unsigned char>(buffer.begin(), buffer.begin() + count),
                               reader->LastReadArrivalTime()});
            }
        }
        // Read only after the other connection is done, so its ring has held the whole burst until
        // now. The 400 frames must therefore fit without a loss.
        const Drained seen = readPacketsUntilQuiet(*witness, 1 << 18, kBurstFrames, kFrameWaitMs);
        ASSERT_EQ(got.size(), kBurstFrames) << c.name;
        ASSERT_EQ(seen.frames.size(), kBurstFrames) << c.name;
        for (unsigned int i = 0; i < kBurstFrames; ++i) {
            ASSERT_EQ(numberOf(got[i].bytes), i) << c.name << ": frame " << i;
            EXPECT_EQ(got[i].bytes, bytesOf(sent[i], sent[i].getSize())) << c.name << ": frame " << i;
            // Equal and not merely close: both connections must report the stamp the kernel gave
            // the frame, not a time taken when it was read.
            EXPECT_EQ(got[i].arrivalTime, seen.times[i]) << c.name << ": frame " << i;
        }
        unsigned long long received = 0;
        unsigned long long dropped = 9;
        ASSERT_TRUE(reader->GetStatistics(&received, &dropped)) << c.name;
        EXPECT_EQ(received, kBurstFrames) << c.name;
        EXPECT_EQ(dropped, 0u) << c.name;
        inside(peer(), [&] {
            reader.reset();
            witness.reset();
        });
    }
}

// While the kernel has handed a batched connection frames, a read with a time-out gets each at once, and waits only
// once none is left; what ends or changes the connection drops them, or ends as it does with none there.
TEST_F(NdisDriverFrames, FramesHandedOverGoOutAtOnceAndEndWithTheConnection) {
    enum class Then { ReadOn, Close, ImmediateDelivery, FilterProgram, OtherEtherType, SameEtherType, AdapterDeleted };
    struct Case {
        const char* name;
        Then then;
    };
    // The adapter goes last: it takes the pair with it.
    const Case cases[] = {
        {"read on", Then::ReadOn},
        {"closed", Then::Close},
        {"back to immediate delivery", Then::ImmediateDelivery},
        {"a new filter program", Then::FilterProgram},
        {"another EtherType", Then::OtherEtherType},
        {"the same EtherType again", Then::SameEtherType},
        {"adapter deleted", Then::AdapterDeleted},
    };
    duzAviv::NdisDriver writer(false, false, true);
    ASSERT_TRUE(writer.BindToDevice(local().iface.c_str()));
    for (const Case& c : cases) {
        // With 2000 ms for an open block, the full blocks of the burst are handed over at once
        // while the last one stays back. That is what separates frames already handed over from
        // frames still to come.
        std::unique_ptr<duzAviv::NdisDriver> reader = batchedPeerReader(true, kLongBlockTimeoutMs);
        ASSERT_TRUE(reader) << c.name;
        std::vector<duzAviv::Packet> sent = numberedFullFrames(local(), peer(), kBurstFrames);
        for (duzAviv::Packet& frame : sent) ASSERT_EQ(writer.WritePacket(frame, 0), frame.getSize()) << c.name;
        // The first block, handed over once full.
        duzAviv::Packet first(kReceiveBytes);
        // Makes sure a block has been handed over before the case's change is made, so that there
        // are frames of it left to keep or to drop.
        ASSERT_EQ(reader->ReadPacket(first, kBlockWaitMs), sent[0].getSize()) << c.name << ": " << GetLastError();
        ASSERT_EQ(numberOf(bytesOf(first, sent[0].getSize())), 0u) << c.name;
        // The first payload byte is the top byte of the frame's number, which is 0 for these 400
        // frames. The new program would let each of them pass, so when nothing comes out after the
        // change, the change itself dropped them.
        const std::vector<duzAviv::FilterInstruction> passesEvery = firstPayloadByteIs(0);
        DWORD error = ERROR_SUCCESS;
        std::vector<Taken> after;
        switch (c.then) {
        case Then::ReadOn:
        case Then::SameEtherType:
            if (c.then == Then::SameEtherType) {
                ASSERT_TRUE(reader->SetEthType(kEthTypeTest)) << c.name;
            }
            // The handed-over frames at once; the block still open makes the next read time out.
            after = readPacketsUntilFailure(*reader, 1, kBurstFrames, &error);
            EXPECT_EQ(error, static_cast<DWORD>(WAIT_TIMEOUT)) << c.name;
            // The 1 added is the frame read before the switch. With a time-out of 1 ms a read has
            // no time to wait for the open block, so this many frames can only come from blocks
            // already handed over.
            EXPECT_GE(after.size() + 1, kFewerThanABlock) << c.name;
            EXPECT_LT(after.size() + 1, kBurstFrames) << c.name << ": the last block came before its time-out";
            {
                // The rest once the last block's time-out hands it over.
                const std::vector<Taken> rest =
                    readPacketsUntilFailure(*reader, kBlockWaitMs, kBurstFrames - 1 - after.size(), &error);
                // The rest is asked for by its exact number, so the reading stops with the last
                // frame and does not wait another 10 s for a failure.
                after.insert(after.end(), rest.begin(), rest.end());
            }
            ASSERT_EQ(after.size() + 1, kBurstFrames) << c.name << ": error " << error;
            break;
        case Then::Close:
            EXPECT_TRUE(reader->Close()) << c.name;
            EXPECT_EQ(reader->ReadPacket(first, 1), 0u) << c.name;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << c.name;
            // Closing also forgets the time of the frame read before it, as if nothing had been
            // read.
            EXPECT_EQ(reader->LastReadArrivalTime(), 0u) << c.name;
            break;
        case Then::ImmediateDelivery:
        case Then::FilterProgram:
        case Then::OtherEtherType:
            if (c.then == Then::ImmediateDelivery) {
                ASSERT_TRUE(reader->SetBatchedDelivery(0)) << c.name;
            } else if (c.then == Then::FilterProgram) {
                ASSERT_TRUE(reader->SetFilterProgram(passesEvery.data(), static_cast<unsigned int>(passesEvery.size())))
                    << c.name;
            } else {
                // Unlike setting the same EtherType again, which keeps the frames, a different one
                // drops what was handed over under the old filter.
                ASSERT_TRUE(reader->SetEthType(kEthTypeOther)) << c.name;
            }
            after = readPacketsUntilFailure(*reader, 300, kBurstFrames, &error);
            // The wait of 300 ms is shorter than the open block's 2000 ms, so even a connection
            // that kept the old ring could not mix in the last block here.
            EXPECT_EQ(after.size(), 0u) << c.name << ": frames handed over before the change came out after it";
            EXPECT_EQ(error, static_cast<DWORD>(WAIT_TIMEOUT)) << c.name;
            break;
        case Then::AdapterDeleted:
            // Deleting one end of the pair removes the other end with it, so the writer's adapter
            // is gone as well and no case could follow.
            ASSERT_TRUE(net_->run(peer(), {"ip", "link", "delete", "dev", peer().iface}).ok()) << c.name;
            // What the connection took before the adapter went comes out, then the adapter's end.
            after = readPacketsUntilFailure(*reader, kFrameWaitMs, kBurstFrames, &error);
            // A lower limit only: whether the block still open comes out too when the adapter goes
            // is not settled here.
            EXPECT_GE(after.size() + 1, kFewerThanABlock) << c.name;
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_BAD_UNIT)) << c.name;
            break;
        }
        for (std::size_t i = 0; i < after.size(); ++i) {
            // The frame read before the switch was number 0, so the frame at index i must be
            // number i + 1. For the cases that end with nothing, the loop has no round.
            ASSERT_EQ(numberOf(after[i].bytes), i + 1) << c.name << ": frame " << i + 1;
            EXPECT_EQ(after[i].bytes, bytesOf(sent[i + 1], sent[i + 1].getSize())) << c.name;
            if (i > 0) {
                EXPECT_LE(after[i - 1].arrivalTime, after[i].arrivalTime) << c.name << ": frame " << i + 1;
            }
        }
        inside(peer(), [&] { reader.reset(); });
    }
}

// Several threads reading one batched connection at once, as many reads in all as frames sent: the driver gives each
// read the next frame, so that each frame goes to one of them, and each thread's frames come in the kernel's order.
TEST_F(NdisDriverFrames, ThreadsReadingOneBatchedConnectionShareItsFramesOnceEachInOrder) {
    constexpr unsigned int kThreads = 4;
    constexpr unsigned int kBlockTimeoutMs = 10;
    duzAviv::NdisDriver writer(false, false, true);
    ASSERT_TRUE(writer.BindToDevice(local().iface.c_str()));
    for (bool useTimeouts : {true, false}) {
        const char* const form = useTimeouts ? "time-out form" : "blocking form";
        std::unique_ptr<duzAviv::NdisDriver> reader = batchedPeerReader(useTimeouts, kBlockTimeoutMs);
        ASSERT_TRUE(reader) << form;
        // fetch_add gives back the old value, so the numbers 0 to 399 each allow one read and the
        // threads stop after that. Without it, a thread in the blocking form would start a read
        // that no frame is left for.
        std::atomic<unsigned int> tickets{0};
        // Each thread appends to its own list, so the lists need no lock and keep the order in
        // which that thread got its frames.
        std::vector<std::vector<unsigned int>> numbers(kThreads);
        std::vector<unsigned int> failures(kThreads, 0);
        std::vector<std::thread> readers;
        for (unsigned int t = 0; t < kThreads; ++t) {
            readers.emplace_back([&, t] {
                duzAviv::Packet packet(kReceiveBytes);
                // Bounded by the tickets: one read each, and a frame for every read.
                while (tickets.fetch_add(1) < kBurstFrames) {
                    const unsigned int length = reader->ReadPacket(packet, kBlockWaitMs);
                    if (length == 0) {
                        ++failures[t];
                        // A failed read has used up its ticket, so the loop still ends; the
                        // missing frame shows in the comparison at the end.
                        continue;
                    }
                    numbers[t].push_back(numberOf(bytesOf(packet, length)));
                }
            });
        }
        std::vector<duzAviv::Packet> sent = numberedFullFrames(local(), peer(), kBurstFrames);
        // Not fatal on purpose: leaving the test here would destroy threads that are not joined,
        // and that ends the whole program.
        for (duzAviv::Packet& frame : sent) EXPECT_EQ(writer.WritePacket(frame, 0), frame.getSize()) << form;
        for (std::thread& thread : readers) thread.join();
        std::vector<unsigned int> all;
        for (unsigned int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(failures[t], 0u) << form << ": thread " << t;
            for (std::size_t i = 1; i < numbers[t].size(); ++i) {
                EXPECT_LT(numbers[t][i - 1], numbers[t][i]) << form << ": thread " << t << ", read " << i;
            }
            all.insert(all.end(), numbers[t].begin(), numbers[t].end());
        }
        // Which thread gets which frame is open, so the lists are joined and sorted. Compared with
        // 0 to 399, a frame given out twice and one given to nobody both show.
        std::sort(all.begin(), all.end());
        std::vector<unsigned int> wanted(kBurstFrames);
        for (unsigned int i = 0; i < kBurstFrames; ++i) wanted[i] = i;
        EXPECT_EQ(all, wanted) << form << ": every frame once";
        inside(peer(), [&] { reader.reset(); });
    }
}


// Frames for WritePackets: numbered full-size frames, with one the adapter refuses put at a place in the run.
struct BulkWriteRow {
    // Put into each failure message, since the rows run through the same checks.
    const char* name;
    unsigned int frames;         // the run's length, the refused frame included
    unsigned int refusedAt;      // where the refused frame is (frames: none)
    unsigned int refusedLength;  // its length
    bool kernelWriteTimes;
    unsigned int frameLength = 0;  // of the frames sent, the first bytes of each full-size one (0: all of them)
    unsigned int shrunkMtu = 0;    // an MTU the adapter takes after the bind, so that the kernel refuses in the run
};

// Each frame of the run arrives whole and in order, one system send carrying many of them; a frame the adapter
// refuses ends the run before it with the reason a write of it alone gives, and the frames after it stay unsent;
// the write time is the run's, the kernel's stamp where kernel write times are on.
TEST_F(NdisDriverFrames, WritePacketsSendsTheRunInOrderUpToAFrameTheAdapterRefuses) {
    constexpr unsigned int kTooLong = kReceiveBytes + 1;
    // One byte less than the 14 of an Ethernet header, while kTooLong is one byte more than the
    // adapter's longest frame: both lie just beyond a limit.
    constexpr unsigned int kTooShort = 13;
    constexpr unsigned int kPairMtu = 1500;  // the veth pair's own
    // The row that shrinks the MTU has to stay last. The MTU is set after the bind, so the writer
    // of a row after it would still bind with 1000. In that row the frames of 600 bytes fit into
    // 1000, while the one of 1200 fits only into the 1500 known from the bind.
    const BulkWriteRow rows[] = {
        {"a run longer than one system send", 300, 300, 0, false},
        {"a frame too long after some", 100, 70, kTooLong, false},
        {"a frame too short first", 4, 0, kTooShort, false},
        {"with kernel write times", 5, 5, 0, true},
        {"a frame too long with kernel write times", 5, 3, kTooLong, true},
        // The connection still knows the MTU of its bind: the kernel refuses the frame after it sent those before.
        {"a frame longer than an MTU shrunk since the bind", 10, 4, 1200, false, 600, 1000},
    };
    constexpr unsigned int kBufferBytes = 40000;
    constexpr unsigned int kQuietMs = 500;
    for (const BulkWriteRow& row : rows) {
        duzAviv::NdisDriver writer(false, false, true);
        ASSERT_TRUE(writer.BindToDevice(local().iface.c_str())) << row.name;
        ASSERT_TRUE(writer.SetKernelWriteTimes(row.kernelWriteTimes)) << row.name;
        std::unique_ptr<duzAviv::NdisDriver> reader = batchedPeerReader(true, 10);
        ASSERT_TRUE(reader) << row.name;
        std::vector<duzAviv::Packet> sent = numberedFullFrames(local(), peer(), row.frames);
        const unsigned int length = row.frameLength != 0 ? row.frameLength : sent[0].getSize();
        // Declared before the run, as is sent, because the run's entries hold pointers into both.
        std::vector<unsigned char> refused(row.refusedLength, 0x5A);
        std::vector<duzAviv::FrameToWrite> run;
        for (unsigned int i = 0; i < row.frames; ++i) {
            // The refused frame takes the place of frame i instead of being pushed in, so the run
            // keeps its length and the frames before it keep their numbers.
            if (i == row.refusedAt) {
                run.push_back({refused.data(), row.refusedLength});
            } else {
                run.push_back({sent[i].getData(), length});
            }
        }
        const std::string mtu = std::to_string(row.shrunkMtu != 0 ? row.shrunkMtu : kPairMtu);
        ASSERT_TRUE(net_->run(local(), {"ip", "link", "set", "dev", local().iface, "mtu", mtu}).ok()) << row.name;
        const unsigned long long before = realTimeNs();
        SetLastError(ERROR_SUCCESS);
        const unsigned int written = writer.WritePackets(run.data(), row.frames);
        // Read before anything else is called that could change the last error.
        const DWORD error = GetLastError();
        const unsigned long long after = realTimeNs();
        // Where no frame is refused, refusedAt equals the length and the whole run is expected:
        // 300 of 300. With 70 of 100 it is the 70 frames before the refused one.
        const unsigned int expected = std::min(row.refusedAt, row.frames);
        EXPECT_EQ(written, expected) << row.name;
        if (row.refusedAt < row.frames) {
            unsigned long alone = 0;
            // Writing the refused frame alone gives the reason to compare with, so the test names
            // no error number of its own.
            EXPECT_FALSE(writer.WriteFile(refused.data(), row.refusedLength, &alone, nullptr)) << row.name;
            EXPECT_EQ(error, GetLastError()) << row.name << ": not the reason a write of the frame alone gives";
        }
        // Asks for the full length of the run even when fewer are expected. The loop then ends
        // with a call that stays empty for 500 ms, which shows that no frame after the refused one
        // was sent.
        const Drained got = readPacketsUntilQuiet(*reader, kBufferBytes, row.frames, kQuietMs);
        ASSERT_EQ(got.frames.size(), expected) << row.name;
        for (unsigned int i = 0; i < expected; ++i) {
            ASSERT_EQ(got.frames[i], bytesOf(sent[i], length)) << row.name << ": frame " << i;
        }
        // When the first frame is refused, nothing was sent and there is no write time to check.
        if (expected > 0) {
            EXPECT_GE(writer.LastWriteTime(), before) << row.name;
            // The refused frame was written alone after this limit was taken, so the check also
            // shows that a failed write leaves the time of the last good one in place.
            EXPECT_LE(writer.LastWriteTime(), after) << row.name;
            EXPECT_EQ(writer.LastWriteTimeIsKernelStamp(), row.kernelWriteTimes) << row.name;
        }
        inside(peer(), [&] { reader.reset(); });
    }
}

TEST_F(NdisDriverFrames, WritePacketsOfAnUnboundConnectionOrOfNoFrames) {
    duzAviv::NdisDriver driver(false, false, true);
    const unsigned char frame[kFrameBytes] = {};
    const duzAviv::FrameToWrite run[] = {{frame, kFrameBytes}};
    EXPECT_EQ(driver.WritePackets(run, 1), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ASSERT_TRUE(driver.BindToDevice(local().iface.c_str()));
    // A missing list with a count above 0 is a wrong parameter, and it is reported as such now
    // that the connection is bound.
    EXPECT_EQ(driver.WritePackets(nullptr, 1), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(ERROR_SUCCESS);
    // A run of no frames returns 0 without touching the last error, so 0 alone does not mean
    // failure: a caller has to clear the last error first and look at it afterwards.
    EXPECT_EQ(driver.WritePackets(run, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(driver.LastWriteTime(), 0u) << "no frame went";
}

}  // namespace
