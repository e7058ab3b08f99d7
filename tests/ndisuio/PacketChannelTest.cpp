/*
 * Exercises PacketChannel against the real kernel: two channels are bound to the two ends of a
 * veth pair, and what one end writes is compared byte for byte with what the other reads. The
 * fixture makes a fresh Netns for each test, and a channel is bound while the thread is inside the
 * namespace of its end; after that it is used from outside. Most tests therefore run in the order
 * bind, configure, write, read, and finish with a silent wait where an extra frame would be an
 * error. Further tests change the link, the queue or the thread's capabilities under a channel, or
 * read from several threads at once. Frames are told apart by a seed byte or by a number in the
 * payload.
 */
#include "driver/ndisuio/PacketChannel.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <time.h>

#include <cstring>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "EthernetFrames.h"
#include "ChannelRead.h"
#include "Netns.h"
#include "driver/ndisuio/CancelEvent.h"
#include "driver/ndisuio/ReceiveRing.h"
#include "TableRows.h"

namespace ndisuio_tests {
namespace {

using platform::ndisuio::CancelEvent;
using platform::ndisuio::PacketChannel;
using platform::ndisuio::Status;
using testing_support::Netns;

constexpr int kArrivalMs = 2000;  // ample for a frame crossing a veth pair
constexpr int kSilenceMs = 300;   // long enough that a frame that was going to come has come
// Has to hold a full frame with room to spare: expectFrame compares whole frames, and one cut at
// the end of the buffer would show up as a mismatch.
constexpr std::size_t kReadBuffer = 2048;

std::string statusText(Status status) { return platform::ndisuio::describe(status); }

// Holds the namespaces and one channel for each end. GoogleTest builds a new fixture object for
// every test, so no binding, filter or waiting frame passes from one test to the next.
class PacketChannelTest : public ::testing::Test {
protected:
    // A machine that cannot make namespaces skips the test instead of failing it. GTEST_SKIP
    // returns from here, so netns_ then stays null; the test body does not run, but TearDown still
    // does.
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        netns_ = std::make_unique<Netns>();
    }

    // Also runs after a skipped SetUp, with netns_ null and neither channel bound, and after tests
    // that have already unbound a channel. It must therefore not touch netns_, and unbind must
    // accept a channel without a binding.
    void TearDown() override {
        local_.unbind();
        peer_.unbind();
    }

    // Dereferences netns_, so it may be called only once SetUp has got past the skip.
    const Netns::End& local() const { return netns_->local(); }
    const Netns::End& peer() const { return netns_->peer(); }

    // Binds to the end's veth interface, or to another interface of its namespace.
    static Status bindIn(const Netns::End& end, PacketChannel& channel, const std::string& interfaceName = "") {
        // The name is looked up in the namespace of the calling thread, so this guard has to live
        // until bind returns. A Linux socket stays in the namespace it was created in, which is
        // why later reads and writes need no guard.
        Netns::Enter inside(end);
        return channel.bind(interfaceName.empty() ? end.iface : interfaceName);
    }

    // A failed ASSERT ends this helper but not the test that called it; the test goes on with the
    // failure recorded. The same holds for expectFrame.
    void bindBoth() {
        ASSERT_EQ(Status::Ok, bindIn(local(), local_));
        ASSERT_EQ(Status::Ok, bindIn(peer(), peer_));
    }

    // A frame from one end to the other.
    Bytes frameTo(const Netns::End& to, const Netns::End& from, std::uint16_t etherType, std::size_t size,
                  std::uint8_t seed = 0) const {
        // The destination comes before the source, as in the Ethernet header. frameTo(peer(),
        // local(), ...) is thus a frame for local_ to write and peer_ to read.
        return makeFrame(to.mac, from.mac, etherType, size, seed);
    }

    // A frame that carries its number, for frames too many to tell apart by a seed byte.
    Bytes numbered(const Netns::End& to, const Netns::End& from, std::uint32_t number, std::size_t size = kMinimumFrame,
                   std::uint16_t etherType = kExperimentalA) const {
        // The number goes into the first four payload bytes, lowest byte first: 300 is 0x12C, so
        // the bytes are 0x2C, 0x01, 0, 0. The size must be at least the header plus four, since
        // the loop writes without looking at the frame's length.
        Bytes frame = frameTo(to, from, etherType, size);
        for (std::size_t i = 0; i < sizeof number; ++i) {
            frame[kEthernetHeader + i] = static_cast<std::uint8_t>(number >> (8 * i));
        }
        return frame;
    }

    // Reverses numbered. The loop stops at the end of the frame, so an empty or short frame gives
    // a number with its missing bytes as zero instead of a read out of range. Each byte is widened
    // before the shift, because a shift by 24 could overflow a promoted int.
    static std::uint32_t numberOf(const Bytes& frame) {
        std::uint32_t number = 0;
        for (std::size_t i = 0; i < sizeof number && kEthernetHeader + i < frame.size(); ++i) {
            number |= static_cast<std::uint32_t>(frame[kEthernetHeader + i]) << (8 * i);
        }
        return number;
    }

    // Reads into a buffer of bufferSize and then shrinks it to what was copied, so comparing the
    // vectors checks length and content together. After any status but Ok the frame is left empty,
    // and no zero filling can be taken for data.
    static Status readFrame(PacketChannel& channel, Bytes* frame, int timeoutMs = kArrivalMs,
                            std::size_t bufferSize = kReadBuffer) {
        frame->assign(bufferSize, 0);
        PacketChannel::Received received;
        const Status status = testing_support::readFrame(channel, frame->data(), frame->size(), &received, nullptr, timeoutMs);
        frame->resize(status == Status::Ok ? received.copied : 0);
        return status;
    }

    // Demands that the very next frame is the expected one. It thereby checks order and filtering
    // too: a stray, repeated or unfiltered frame ahead of the expected one makes it fail.
    static void expectFrame(PacketChannel& channel, const Bytes& expected) {
        Bytes received;
        ASSERT_EQ(Status::Ok, readFrame(channel, &received)) << "no frame came";
        EXPECT_EQ(expected, received) << hexDiff(expected, received);
    }

    // Passes only on TimedOut, so a read that ends for another reason, such as an adapter gone
    // down, is not mistaken for silence. A passing call costs the whole kSilenceMs, which adds up
    // when it is used in a loop.
    static void expectSilence(PacketChannel& channel) {
        Bytes received;
        const Status status = readFrame(channel, &received, kSilenceMs);
        EXPECT_EQ(Status::TimedOut, status) << "got " << received.size() << " bytes: " << hexDiff({}, received);
    }

    // Declared before the channels so that it is destroyed after them: members go in reverse
    // order, and the namespaces outlast the sockets bound in them.
    std::unique_ptr<Netns> netns_;
    PacketChannel local_;
    PacketChannel peer_;
};

struct FrameSizeRow {
    const char* name;
    std::size_t size;
};

// GoogleTest finds this overload through the namespace of the row type, so it must stay beside the
// struct. Without it a failure would print the raw bytes of the row, pointers included. The other
// row types have theirs for the same reason.
void PrintTo(const FrameSizeRow& row, std::ostream* out) { table_rows::printName(row, out); }

class FrameSizeTest : public PacketChannelTest, public ::testing::WithParamInterface<FrameSizeRow> {};

// The vectors compare by length as well as content, so padding added on the way or a byte lost at
// the end would fail here.
TEST_P(FrameSizeTest, WrittenFrameArrivesWholeAtThePeer) {
    bindBoth();
    const Bytes frame = frameTo(peer(), local(), kExperimentalA, GetParam().size);
    ASSERT_EQ(Status::Ok, local_.write(frame.data(), frame.size()));
    expectFrame(peer_, frame);
}

// The two outer rows sit right on the limits of write: RefusedFrameTest takes one byte less than
// HeaderOnly and one byte more than Full, and expects both to be refused.
INSTANTIATE_TEST_SUITE_P(Sizes, FrameSizeTest,
                         ::testing::Values(FrameSizeRow{"HeaderOnly", kEthernetHeader},
                                           FrameSizeRow{"Minimum", kMinimumFrame},
                                           FrameSizeRow{"Full", kFullFrame}),
                         [](const auto& info) { return std::string(info.param.name); });

// A short buffer is not an error: the read returns Ok, and copied tells the bytes stored, here
// 100, not the length of the frame. The helper resizes to copied, so the comparison would also
// catch a wrong count.
TEST_F(PacketChannelTest, FrameLongerThanTheBufferFillsIt) {
    bindBoth();
    const Bytes frame = frameTo(peer(), local(), kExperimentalA, kFullFrame);
    ASSERT_EQ(Status::Ok, local_.write(frame.data(), frame.size()));
    constexpr std::size_t kShortBuffer = 100;
    Bytes received;
    ASSERT_EQ(Status::Ok, readFrame(peer_, &received, kArrivalMs, kShortBuffer));
    const Bytes head(frame.begin(), frame.begin() + kShortBuffer);
    EXPECT_EQ(head, received) << hexDiff(head, received);
}

// The seed is one byte, so up to 256 frames can be told apart; 50 stays well below that. They are
// all written before the first is read, so the ring must hold them together.
TEST_F(PacketChannelTest, FramesArriveInOrder) {
    bindBoth();
    constexpr int kFrames = 50;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes frame = frameTo(peer(), local(), kExperimentalA, kMinimumFrame, static_cast<std::uint8_t>(i));
        ASSERT_EQ(Status::Ok, local_.write(frame.data(), frame.size()));
    }
    for (int i = 0; i < kFrames; ++i) {
        expectFrame(peer_, frameTo(peer(), local(), kExperimentalA, kMinimumFrame, static_cast<std::uint8_t>(i)));
    }
}

// More frames than the ring has slots, in rounds that it holds whole: the reader steps through every block and wraps.
TEST_F(PacketChannelTest, FramesStayInOrderWhileTheRingWrapsAround) {
    bindBoth();
    const std::uint32_t slots = platform::ndisuio::ReceiveRing::Geometry::forMtu(kVethMtu, 0).frameCount();
    // A quarter of the slots a round leaves the ring room for the whole round, so no frame is
    // dropped. If the ring had 256 slots, a round would be 64 frames and nine rounds 576, which
    // passes the end at 256 and again at 512.
    const std::uint32_t perRound = slots / 4;
    const std::uint32_t rounds = 9;  // past the end of the ring twice
    std::uint32_t next = 0;
    for (std::uint32_t round = 0; round < rounds; ++round) {
        const std::uint32_t first = next;
        for (std::uint32_t i = 0; i < perRound; ++i) {
            const Bytes frame = numbered(local(), peer(), next++);
            ASSERT_EQ(Status::Ok, peer_.write(frame.data(), frame.size()));
        }
        for (std::uint32_t i = 0; i < perRound; ++i) {
            const Bytes expected = numbered(local(), peer(), first + i);
            Bytes received;
            // Spelled out instead of calling expectFrame, so that the first lost frame ends the
            // test and is named. After one loss each later comparison would be off by one and fail
            // as well.
            ASSERT_EQ(Status::Ok, readFrame(local_, &received)) << "frame " << first + i << " did not come";
            ASSERT_EQ(expected, received) << "frame " << first + i << ": " << hexDiff(expected, received);
        }
    }
}

// A frame 4 bytes short of the shortest that a tag makes a legal one.
constexpr std::size_t kShortTaggedFrame = kMinimumFrame - 4;
// The block time-out of batched rows: short, so that a block that never fills is handed over soon.
constexpr std::uint32_t kBlockTimeoutMs = 20;

struct MixedLengthsRow {
    const char* name;
    std::vector<std::size_t> lengths;  // written in turn, over and over
    bool tagged;                       // each frame carries a VLAN tag, which the kernel takes out and the read puts back
    bool filtered;                     // every other frame is of another EtherType, which a filter keeps out
    std::uint32_t blockTimeoutMs;      // 0: immediate delivery; otherwise batched
};

void PrintTo(const MixedLengthsRow& row, std::ostream* out) { table_rows::printName(row, out); }

class MixedLengthsTest : public PacketChannelTest, public ::testing::WithParamInterface<MixedLengthsRow> {};

// In either delivery mode, the reader sees frames one by one, in the order they came, whole.
TEST_P(MixedLengthsTest, FramesOfMixedLengthsArriveInOrderAndWhole) {
    // All 120 frames are sent before the first read, so the ring has to take in every one that
    // passes the filter.
    constexpr std::uint32_t kFrames = 120;
    // The mode is chosen while the channel is still unbound, and the bind that follows has to take
    // it up. DeliveryModeChangesWhileBound covers the other order.
    ASSERT_EQ(Status::Ok, local_.setBatchedDelivery(GetParam().blockTimeoutMs));
    bindBoth();
    if (GetParam().filtered) {
        // Must come after the bind, since an unbound channel answers setEtherType with NotBound.
        ASSERT_EQ(Status::Ok, local_.setEtherType(kExperimentalB));
    }
    std::vector<Bytes> expected;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        const std::vector<std::size_t>& lengths = GetParam().lengths;
        // With the filter on, the even numbers pass, which is 60 of the 120 frames. Without it all
        // of them are wanted and all carry kExperimentalB.
        const bool wanted = !GetParam().filtered || i % 2 == 0;
        // Lengths go round with the number, and this interacts with the filter. With four lengths
        // the even numbers meet just the first and third, so the filtered rows read back
        // kMinimumFrame and 257 while kFullFrame and 256 belong to the refused frames. Reordering
        // a filtered row changes which lengths are really compared.
        Bytes frame = numbered(local(), peer(), i, lengths[i % lengths.size()], wanted ? kExperimentalB : kExperimentalA);
        // The frame's number is also its tag value, so a tag put back on the wrong frame would be
        // noticed even between frames of equal length.
        if (GetParam().tagged) frame = withVlanTag(frame, static_cast<std::uint16_t>(i));
        ASSERT_EQ(Status::Ok, peer_.write(frame.data(), frame.size())) << "frame " << i;
        if (wanted) expected.push_back(frame);
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        Bytes received;
        ASSERT_EQ(Status::Ok, readFrame(local_, &received)) << "frame " << numberOf(expected[i]) << " did not come";
        ASSERT_EQ(expected[i], received) << "in place of frame " << numberOf(expected[i]) << " came frame "
                                         << numberOf(received) << ": " << hexDiff(expected[i], received);
    }
    // Reading the expected frames does not show that they were the only ones. The silent wait
    // catches a duplicate at the end or a frame that slipped past the filter.
    expectSilence(local_);
}

// Tagged rows stay four bytes under the usual lengths because the tag adds four: kFullFrame - 4
// becomes kFullFrame, the most that write takes. Neighbours such as 200 and 201, or 256 and 257,
// differ by one byte, so a length rounded up for alignment would not compare equal.
INSTANTIATE_TEST_SUITE_P(
    Patterns, MixedLengthsTest,
    ::testing::Values(
        MixedLengthsRow{"ShortAndFull", {kMinimumFrame, kFullFrame, 200, 201}, false, false, 0},
        MixedLengthsRow{"RunsOfShortAndFull", {kMinimumFrame, kMinimumFrame, kMinimumFrame, kFullFrame, kFullFrame},
                        false, false, 0},
        MixedLengthsRow{"Tagged", {kShortTaggedFrame, kMinimumFrame, 700, kFullFrame - 4}, true, false, 0},
        MixedLengthsRow{"FilteredByEtherType", {kMinimumFrame, kFullFrame, 257, 256}, false, true, 0},
        MixedLengthsRow{"BatchedShortAndFull", {kMinimumFrame, kFullFrame, 200, 201}, false, false, kBlockTimeoutMs},
        MixedLengthsRow{"BatchedTagged", {kShortTaggedFrame, kMinimumFrame, 700, kFullFrame - 4}, true, false,
                        kBlockTimeoutMs},
        MixedLengthsRow{"BatchedFilteredByEtherType", {kMinimumFrame, kFullFrame, 257, 256}, false, true,
                        kBlockTimeoutMs}),
    [](const auto& info) { return std::string(info.param.name); });

// A tunnel device in the local namespace: what is written to it arrives on its interface as a packet without a link
// header. It goes away with the object.
class Tunnel {
public:
    static constexpr const char* kName = "dztun0";

    // Opens the device and names the interface inside the local namespace, so that it appears
    // there. The constructor does not report failure: missing() tells an absent driver, and up()
    // returns false for any other trouble.
    explicit Tunnel(const Netns& netns) : netns_(netns) {
        Netns::Enter inside(netns.local());
        fd_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            // Only an absent device node counts as missing and lets the test skip. Any other
            // error, such as a refused permission, leaves fd_ at -1 and makes the test fail in
            // up().
            missing_ = errno == ENOENT;
            return;
        }
        ifreq request = {};
        // IFF_TUN makes a device that carries bare IP packets without an Ethernet header.
        // IFF_NO_PI drops the four bytes the driver would otherwise expect ahead of each packet,
        // so the bytes written are exactly the packet.
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        // The request was zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name is always
        // terminated.
        std::strncpy(request.ifr_name, kName, IFNAMSIZ - 1);
        if (ioctl(fd_, TUNSETIFF, &request) != 0) {
            close(fd_);
            // Marks the descriptor as gone, so that the destructor does not close it a second time
            // and up() reports the failure.
            fd_ = -1;
        }
    }
    ~Tunnel() {
        // The device was not made persistent, so closing its descriptor also removes the
        // interface.
        if (fd_ >= 0) close(fd_);
    }
    // A copy would hold the same descriptor, and the second destructor would close a number that
    // might belong to something else by then.
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    // The machine has no tunnel driver.
    bool missing() const { return missing_; }
    // Must succeed before inject, since packets arrive on an interface only while it is up. A
    // constructor that failed is caught first, without running the command.
    bool up() const { return fd_ >= 0 && netns_.run(netns_.local(), {"ip", "link", "set", kName, "up"}).ok(); }
    // One write is one packet on a tunnel, so a count other than the full size means the packet
    // did not go in as given.
    bool inject(const Bytes& packet) const {
        return write(fd_, packet.data(), packet.size()) == static_cast<ssize_t>(packet.size());
    }

private:
    // Kept by reference, so the Netns must outlive the tunnel. In the test it does: the fixture
    // owns it, and the tunnel is a local of the test body.
    const Netns& netns_;
    int fd_ = -1;
    bool missing_ = false;
};

// An IPv4 header from 198.18.0.1 to 198.18.0.2 and a counting payload, for a link that carries bare packets.
Bytes ipv4Packet(std::size_t size) {
    // Version 4 and a header of five 32-bit words, 20 bytes. The packet must be at least that
    // long, because the whole header is copied over its start.
    constexpr std::uint8_t kVersionAndLength = 0x45;
    constexpr std::uint8_t kTimeToLive = 64;
    constexpr std::uint8_t kExperimentalProtocol = 253;
    Bytes packet(size, 0);
    // Each byte holds its own offset, so after the header is laid on top the payload starts with
    // 20 and wraps to 0 at offset 256. A shifted or shortened copy then differs in nearly every
    // byte.
    for (std::size_t i = 0; i < size; ++i) packet[i] = static_cast<std::uint8_t>(i);
    // The total length is stored high byte first: 1000 is 0x03E8, which gives 0x03 and 0xE8. The
    // checksum stays zero, which does no harm here: a packet socket gets its copy before the IP
    // layer looks at the header.
    const std::uint8_t header[] = {kVersionAndLength, 0, static_cast<std::uint8_t>(size >> 8),
                                   static_cast<std::uint8_t>(size), 0, 0, 0, 0, kTimeToLive, kExperimentalProtocol,
                                   0, 0, 198, 18, 0, 1, 198, 18, 0, 2};
    std::memcpy(packet.data(), header, sizeof header);
    return packet;
}

// Without a link header the kernel puts a packet furthest into its slot: a slot still holds the longest whole.
TEST_F(PacketChannelTest, PacketsOfALinkWithoutHeadersArriveWhole) {
    // A local of the test body, so the interface is removed before TearDown unbinds local_. The
    // unbind has to cope with an interface that no longer exists.
    Tunnel tunnel(*netns_);
    if (tunnel.missing()) GTEST_SKIP() << "no /dev/net/tun on this machine";
    ASSERT_TRUE(tunnel.up()) << "no tunnel device";
    ASSERT_EQ(Status::Ok, bindIn(local(), local_, Tunnel::kName));
    // With no link header to add, the longest packet is the MTU itself and not kFullFrame.
    const std::size_t sizes[] = {kMinimumFrame, 200, 1000, kVethMtu};
    for (const std::size_t size : sizes) {
        const Bytes packet = ipv4Packet(size);
        ASSERT_TRUE(tunnel.inject(packet)) << size << " bytes";
        Bytes received;
        ASSERT_EQ(Status::Ok, readFrame(local_, &received)) << "the packet of " << size << " bytes did not come";
        EXPECT_EQ(packet, received) << size << " bytes: " << hexDiff(packet, received);
    }
}

// Two threads reading one channel share the frames: each frame goes to exactly one of them, in order for each.
TEST_F(PacketChannelTest, TwoReadersOfOneChannelEachTakeDistinctFrames) {
    bindBoth();
    // Six rounds of a quarter ring go one and a half times round it, so both readers also cross
    // the end of the ring.
    const std::uint32_t perRound = platform::ndisuio::ReceiveRing::Geometry::forMtu(kVethMtu, 0).frameCount() / 4;
    const std::uint32_t rounds = 6;
    const std::uint32_t total = perRound * rounds;
    // Shared by the readers and the writer: it tells the readers when everything is taken, and the
    // writer when a round has been emptied.
    std::atomic<std::uint32_t> taken{0};
    const auto reader = [&] {
        std::vector<std::uint32_t> numbers;
        Bytes frame;
        // Bounded: every frame is taken by one reader or the other, and a silent wait ends the loop.
        while (taken.load() < total && readFrame(local_, &frame, kSilenceMs) == Status::Ok) {
            numbers.push_back(numberOf(frame));
            ++taken;
        }
        return numbers;
    };
    // The futures come from std::async, so their destructors wait for the threads. If an ASSERT
    // leaves the test early, the readers still finish before the locals they hold by reference are
    // gone.
    auto first = std::async(std::launch::async, reader);
    auto second = std::async(std::launch::async, reader);
    std::uint32_t next = 0;
    for (std::uint32_t round = 0; round < rounds; ++round) {
        for (std::uint32_t i = 0; i < perRound; ++i) {
            const Bytes frame = numbered(local(), peer(), next++);
            ASSERT_EQ(Status::Ok, peer_.write(frame.data(), frame.size()));
        }
        // Holds back the next round until the readers have taken everything sent so far, so the
        // ring is not overrun. The deadline keeps a lost frame from stopping the loop for good;
        // the final comparison then shows the gap.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kArrivalMs);
        while (taken.load() < next && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const std::vector<std::uint32_t> a = first.get();
    const std::vector<std::uint32_t> b = second.get();
    // Each reader must see rising numbers, though gaps are normal because the other reader has the
    // rest.
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
    EXPECT_TRUE(std::is_sorted(b.begin(), b.end()));
    std::vector<std::uint32_t> all(a);
    all.insert(all.end(), b.begin(), b.end());
    std::sort(all.begin(), all.end());
    // The merged list must be exactly 0 to total - 1. A frame given to both readers would appear
    // twice and a lost one would leave a hole, and either breaks the equality.
    std::vector<std::uint32_t> expected(total);
    for (std::uint32_t i = 0; i < total; ++i) expected[i] = i;
    EXPECT_EQ(expected, all);
}

TEST_F(PacketChannelTest, AReaderThatNoLongerWantsTheFrameLeavesItForTheNextReader) {
    bindBoth();
    const Bytes frame = frameTo(local(), peer(), kExperimentalA, kMinimumFrame);
    ASSERT_EQ(Status::Ok, peer_.write(frame.data(), frame.size()));
    // wait reports that a frame is there without taking it. The tryRead calls below do not block,
    // so they need the frame to have arrived.
    ASSERT_EQ(Status::Ok, local_.wait(nullptr, kArrivalMs));
    Bytes buffer(kReadBuffer);
    PacketChannel::Received received;
    const PacketChannel::StillWanted refuse = [] { return false; };
    const PacketChannel::StillWanted accept = [] { return true; };
    // The refusal must come before the frame is released from the ring. If the slot were given
    // back first, the accepting read below would find nothing.
    EXPECT_EQ(Status::Cancelled, local_.tryRead(buffer.data(), buffer.size(), &received, &refuse));
    ASSERT_EQ(Status::Ok, local_.tryRead(buffer.data(), buffer.size(), &received, &accept));
    buffer.resize(received.copied);
    EXPECT_EQ(frame, buffer) << hexDiff(frame, buffer);
    // The accepted read did take the frame, so it is not handed out twice. With nothing left,
    // tryRead says NoFrame at once instead of waiting.
    EXPECT_EQ(Status::NoFrame, local_.tryRead(buffer.data(), buffer.size(), &received));
}

TEST_F(PacketChannelTest, OwnWritesAreNotReadBack) {
    bindBoth();
    const Bytes mine = frameTo(peer(), local(), kExperimentalA, kMinimumFrame);
    ASSERT_EQ(Status::Ok, local_.write(mine.data(), mine.size()));
    expectSilence(local_);
    // A frame from the peer must still get through, which shows that the silence before it did not
    // come from a channel that hears nothing. Its seed of 1 keeps it apart from the first frame.
    const Bytes theirs = frameTo(local(), peer(), kExperimentalA, kMinimumFrame, 1);
    ASSERT_EQ(Status::Ok, peer_.write(theirs.data(), theirs.size()));
    expectFrame(local_, theirs);
}

TEST_F(PacketChannelTest, VlanTaggedFrameKeepsItsTag) {
    bindBoth();
    // The priority is the top three bits, 0x2064 >> 13 = 1, and the VLAN the low twelve, 0x2064 &
    // 0xFFF = 0x64 = 100. With both set, a tag put back with only the VLAN number would not match.
    constexpr std::uint16_t kTci = 0x2064;  // priority 1, VLAN 100
    const Bytes frame = withVlanTag(frameTo(peer(), local(), kExperimentalA, kMinimumFrame), kTci);
    ASSERT_EQ(Status::Ok, local_.write(frame.data(), frame.size()));
    expectFrame(peer_, frame);
}

TEST_F(PacketChannelTest, EveryEtherTypeArrivesBeforeAFilterIsSet) {
    bindBoth();
    const Bytes first = frameTo(local(), peer(), kExperimentalA, kMinimumFrame);
    const Bytes second = frameTo(local(), peer(), kExperimentalB, kMinimumFrame);
    ASSERT_EQ(Status::Ok, peer_.write(first.data(), first.size()));
    ASSERT_EQ(Status::Ok, peer_.write(second.data(), second.size()));
    expectFrame(local_, first);
    expectFrame(local_, second);
}

TEST_F(PacketChannelTest, EtherTypeFilterPassesOnlyItsType) {
    bindBoth();
    ASSERT_EQ(Status::Ok, local_.setEtherType(kExperimentalB));
    // Odd numbers get the wanted type, so of the seeds 0 to 3 just 1 and 3 may be read, in that
    // order.
    for (std::uint8_t i = 0; i < 4; ++i) {
        const Bytes frame = frameTo(local(), peer(), i % 2 ? kExperimentalB : kExperimentalA, kMinimumFrame, i);
        ASSERT_EQ(Status::Ok, peer_.write(frame.data(), frame.size()));
    }
    expectFrame(local_, frameTo(local(), peer(), kExperimentalB, kMinimumFrame, 1));
    expectFrame(local_, frameTo(local(), peer(), kExperimentalB, kMinimumFrame, 3));
    expectSilence(local_);
}

TEST_F(PacketChannelTest, EtherTypeFilterDropsOtherTypesThatWereAlreadyWaiting) {
    bindBoth();
    const Bytes other = frameTo(local(), peer(), kExperimentalA, kMinimumFrame);
    const Bytes wanted = frameTo(local(), peer(), kExperimentalB, kMinimumFrame);
    ASSERT_EQ(Status::Ok, peer_.write(other.data(), other.size()));
    ASSERT_EQ(Status::Ok, peer_.write(wanted.data(), wanted.size()));
    // Both are in the ring before the filter exists.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSilenceMs));
    // A socket filter judges frames as they arrive and does not reach back to those already in the
    // ring. The channel therefore has to pass over the waiting frame of the other type itself, and
    // still deliver the wanted one queued behind it.
    ASSERT_EQ(Status::Ok, local_.setEtherType(kExperimentalB));
    expectFrame(local_, wanted);
    expectSilence(local_);
}

TEST_F(PacketChannelTest, EtherTypeFilterOnATaggedFrameMatchesTheTagType) {
    bindBoth();
    // The filter goes by the type field as it stands on the wire, which for a tagged frame is the
    // tag's own type. Both frames below carry kExperimentalA inside, so the tag alone decides
    // which is read.
    ASSERT_EQ(Status::Ok, local_.setEtherType(kVlanTpid));
    const Bytes plain = frameTo(local(), peer(), kExperimentalA, kMinimumFrame);
    const Bytes tagged = withVlanTag(plain, 1);
    ASSERT_EQ(Status::Ok, peer_.write(plain.data(), plain.size()));
    ASSERT_EQ(Status::Ok, peer_.write(tagged.data(), tagged.size()));
    expectFrame(local_, tagged);
    expectSilence(local_);
}

TEST_F(PacketChannelTest, UnboundChannelRefusesEverything) {
    PacketChannel channel;
    Bytes frame = makeFrame(local().mac, peer().mac, kExperimentalA, kMinimumFrame);
    PacketChannel::Received received;
    EXPECT_EQ(Status::NotBound, channel.write(frame.data(), frame.size()));
    // The time-out of 0 keeps this from waiting even if the read got further than it should.
    EXPECT_EQ(Status::NotBound, testing_support::readFrame(channel, frame.data(), frame.size(), &received, nullptr, 0));
    EXPECT_EQ(Status::NotBound, channel.setEtherType(kExperimentalA));
}

struct RefusedFrameRow {
    const char* name;
    std::size_t size;
};

void PrintTo(const RefusedFrameRow& row, std::ostream* out) { table_rows::printName(row, out); }

class RefusedFrameTest : public PacketChannelTest, public ::testing::WithParamInterface<RefusedFrameRow> {};

TEST_P(RefusedFrameTest, NothingIsSent) {
    bindBoth();
    const Bytes frame = frameTo(peer(), local(), kExperimentalA, GetParam().size);
    // The count belongs to the interface, not to the channel, so it would show a frame that left
    // but was lost before the peer read it. Anything else sent from this end between the two
    // readings would show as well.
    const std::uint64_t sentBefore = txPackets(*netns_, local());
    EXPECT_EQ(Status::InvalidFrame, local_.write(frame.data(), frame.size()));
    expectSilence(peer_);
    EXPECT_EQ(sentBefore, txPackets(*netns_, local()));
}

// The last row is a plain frame four bytes over the limit, the length that a full frame would have
// with a tag on it.
INSTANTIATE_TEST_SUITE_P(Sizes, RefusedFrameTest,
                         ::testing::Values(RefusedFrameRow{"Empty", 0},
                                           RefusedFrameRow{"ShorterThanTheHeader", kEthernetHeader - 1},
                                           RefusedFrameRow{"OneByteOverTheMtu", kFullFrame + 1},
                                           RefusedFrameRow{"VlanTaggedFullFrame", kFullFrame + 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PacketChannelTest, MtuChangesAfterTheBindAreHonoured) {
    bindBoth();
    constexpr std::size_t kSmallerMtu = 1400;
    ASSERT_TRUE(setLink(*netns_, local(), {"mtu", std::to_string(kSmallerMtu)}));
    // The limit must follow the current MTU and not the one seen at the bind: with a header of 14
    // bytes, 1414 bytes pass and 1415 are refused. The second half of the test raises the MTU
    // again, so a limit that could only shrink would fail there.
    const Bytes tooLong = frameTo(peer(), local(), kExperimentalA, kSmallerMtu + kEthernetHeader + 1);
    EXPECT_EQ(Status::InvalidFrame, local_.write(tooLong.data(), tooLong.size()));
    const Bytes fits = frameTo(peer(), local(), kExperimentalA, kSmallerMtu + kEthernetHeader);
    EXPECT_EQ(Status::Ok, local_.write(fits.data(), fits.size()));
    expectFrame(peer_, fits);

    ASSERT_TRUE(setLink(*netns_, local(), {"mtu", std::to_string(kVethMtu)}));
    const Bytes full = frameTo(peer(), local(), kExperimentalA, kFullFrame);
    EXPECT_EQ(Status::Ok, local_.write(full.data(), full.size()));
    expectFrame(peer_, full);
}

struct BindRow {
    const char* name;
    const char* interfaceName;
    Status expected;
};

void PrintTo(const BindRow& row, std::ostream* out) { table_rows::printName(row, out); }

class BindTest : public PacketChannelTest, public ::testing::WithParamInterface<BindRow> {};

TEST_P(BindTest, RefusedNameLeavesTheChannelUnbound) {
    PacketChannel channel;
    {
        // The guard ends before bound() is checked, so what the channel says of itself does not
        // depend on the namespace of the thread.
        Netns::Enter inside(local());
        EXPECT_EQ(GetParam().expected, channel.bind(GetParam().interfaceName));
    }
    EXPECT_FALSE(channel.bound());
}

// An interface name has at most 15 characters, as IFNAMSIZ is 16 with the terminator. The long
// name here has 16 and is refused for its form, while the unknown one is well formed and fails in
// the lookup. The last row is looked up from the local namespace, where the peer's interface does
// not exist.
INSTANTIATE_TEST_SUITE_P(Names, BindTest,
                         ::testing::Values(BindRow{"Unknown", "dzv-none0", Status::NoSuchAdapter},
                                           BindRow{"Empty", "", Status::InvalidName},
                                           BindRow{"LongerThanAnyInterface", "sixteen-letters0", Status::InvalidName},
                                           BindRow{"OnlyInTheOtherNamespace", "veth-peer", Status::NoSuchAdapter}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PacketChannelTest, BindingTheSameAdapterAgainKeepsTheBinding) {
    bindBoth();
    ASSERT_EQ(Status::Ok, local_.setEtherType(kExperimentalB));
    // Has to be Ok without building the binding anew. A fresh binding would come without the
    // EtherType filter, and the first frame read below would then be the one of the other type.
    EXPECT_EQ(Status::Ok, bindIn(local(), local_));
    const Bytes other = frameTo(local(), peer(), kExperimentalA, kMinimumFrame);
    const Bytes wanted = frameTo(local(), peer(), kExperimentalB, kMinimumFrame);
    ASSERT_EQ(Status::Ok, peer_.write(other.data(), other.size()));
    ASSERT_EQ(Status::Ok, peer_.write(wanted.data(), wanted.size()));
    expectFrame(local_, wanted);
}

TEST_F(PacketChannelTest, BindingAnotherAdapterIsBusy) {
    bindBoth();
    {
        Netns::Enter inside(local());
        // Every network namespace has a loopback interface, so the name itself is fine and the
        // refusal comes from the existing binding. The frame read afterwards shows that this
        // binding was left intact.
        EXPECT_EQ(Status::Busy, local_.bind("lo"));
    }
    const Bytes frame = frameTo(local(), peer(), kExperimentalA, kMinimumFrame);
    ASSERT_EQ(Status::Ok, peer_.write(frame.data(), frame.size()));
    expectFrame(local_, frame);
}

TEST_F(PacketChannelTest, ReadTimesOutWithoutAFrame) {
    bindBoth();
    const auto start = std::chrono::steady_clock::now();
    expectSilence(local_);
    // expectSilence shows that the read ended with TimedOut; this shows that it did not do so
    // early. The steady clock is not moved by changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kSilenceMs));
}

TEST_F(PacketChannelTest, CancelEventEndsABlockedRead) {
    bindBoth();
    // Declared before the future on purpose: the future's destructor waits for the reading thread,
    // so the event outlives the read that uses it.
    CancelEvent cancel;
    ASSERT_TRUE(cancel.valid());
    auto reading = std::async(std::launch::async, [this, &cancel] {
        Bytes buffer(kReadBuffer);
        PacketChannel::Received received;
        return testing_support::readFrame(local_, buffer.data(), buffer.size(), &received, &cancel, PacketChannel::kNoTimeout);
    });
    // Shows that the read is really blocked before the signal. Without this the event might be set
    // before the read began, and the wake-up itself would go untested.
    EXPECT_EQ(std::future_status::timeout, reading.wait_for(std::chrono::milliseconds(kSilenceMs)));
    cancel.signal();
    ASSERT_EQ(std::future_status::ready, reading.wait_for(std::chrono::milliseconds(kArrivalMs)));
    EXPECT_EQ(Status::Cancelled, reading.get());
}

TEST_F(PacketChannelTest, ReadWaitingWhenTheAdapterGoesDownReportsIt) {
    bindBoth();
    auto reading = std::async(std::launch::async, [this] {
        Bytes received;
        // Twice the usual wait, 4000 ms, so the read is still waiting when the link goes down
        // after the pause below. A missed change ends as TimedOut instead of blocking the test.
        return readFrame(local_, &received, kArrivalMs * 2);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(kSilenceMs));
    ASSERT_TRUE(setLink(*netns_, local(), {"down"}));
    EXPECT_EQ(Status::AdapterDown, reading.get()) ;
    const Bytes frame = frameTo(peer(), local(), kExperimentalA, kMinimumFrame);
    EXPECT_EQ(Status::AdapterDown, local_.write(frame.data(), frame.size()));
}

TEST_F(PacketChannelTest, ReadsComeBackWhenTheAdapterIsUpAgain) {
    bindBoth();
    ASSERT_TRUE(setLink(*netns_, local(), {"down"}));
    Bytes received;
    EXPECT_EQ(Status::AdapterDown, readFrame(local_, &received, kSilenceMs));
    ASSERT_TRUE(setLink(*netns_, local(), {"up"}));
    // The veth carrier comes back on its own schedule: keep offering a frame until one gets through.
    const Bytes frame = frameTo(local(), peer(), kExperimentalA, kMinimumFrame);
    Status status = Status::TimedOut;
    for (int attempt = 0; attempt < 10 && status != Status::Ok; ++attempt) {
        // The result is left unread because a write may fail while the carrier is away; the read
        // that follows decides. Ten attempts of 300 ms bound the loop to about three seconds, and
        // since every attempt sends the same frame, it does not matter which one arrives.
        peer_.write(frame.data(), frame.size());
        status = readFrame(local_, &received, kSilenceMs);
    }
    ASSERT_EQ(Status::Ok, status) << statusText(status);
    EXPECT_EQ(frame, received) << hexDiff(frame, received);
}

TEST_F(PacketChannelTest, RemovedAdapterIsNoSuchAdapter) {
    bindBoth();
    ASSERT_TRUE(deleteLink(*netns_, local()));
    Bytes received;
    EXPECT_EQ(Status::NoSuchAdapter, readFrame(local_, &received, kArrivalMs));
    // Linux clears a socket's pending error once it has been reported. The second read therefore
    // cannot rely on seeing that error again and has to reach the same answer another way.
    EXPECT_EQ(Status::NoSuchAdapter, readFrame(local_, &received, kArrivalMs)) << "the second read must know too";
    const Bytes frame = frameTo(peer(), local(), kExperimentalA, kMinimumFrame);
    EXPECT_EQ(Status::NoSuchAdapter, local_.write(frame.data(), frame.size()));
}

TEST_F(PacketChannelTest, DownAdapterRemovedLaterIsNoSuchAdapter) {
    bindBoth();
    ASSERT_TRUE(setLink(*netns_, local(), {"down"}));
    Bytes received;
    EXPECT_EQ(Status::AdapterDown, readFrame(local_, &received, kSilenceMs));
    auto reading = std::async(std::launch::async, [this] {
        Bytes frame;
        // This read starts on an adapter already reported as down and must still be waiting when
        // it is removed. Had it returned AdapterDown straight away, or missed the removal, the
        // status below would be another.
        return readFrame(local_, &frame, kArrivalMs * 2);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(kSilenceMs));
    ASSERT_TRUE(deleteLink(*netns_, local()));
    EXPECT_EQ(Status::NoSuchAdapter, reading.get());
}

TEST_F(PacketChannelTest, ReadAndWriteRunAtOnceOnOneChannel) {
    bindBoth();
    constexpr int kFrames = 200;
    auto reading = std::async(std::launch::async, [this] {
        int received = 0;
        Bytes frame;
        while (received < kFrames && readFrame(local_, &frame) == Status::Ok) {
            // Stops at the first frame that is out of place, so the number returned is the length
            // of the correct run. Frames written by local_ itself have the other EtherType, so one
            // that came back would be caught here too.
            if (frame != frameTo(local(), peer(), kExperimentalA, kMinimumFrame, static_cast<std::uint8_t>(received))) break;
            ++received;
        }
        return received;
    });
    auto writing = std::async(std::launch::async, [this] {
        int sent = 0;
        while (sent < kFrames) {
            const Bytes frame = frameTo(peer(), local(), kExperimentalB, kMinimumFrame, static_cast<std::uint8_t>(sent));
            if (local_.write(frame.data(), frame.size()) != Status::Ok) break;
            ++sent;
        }
        return sent;
    });
    for (int i = 0; i < kFrames; ++i) {
        const Bytes frame = frameTo(local(), peer(), kExperimentalA, kMinimumFrame, static_cast<std::uint8_t>(i));
        // The main thread is the only one to use peer_, while local_ is read and written by two
        // others at the same time.
        ASSERT_EQ(Status::Ok, peer_.write(frame.data(), frame.size()));
    }
    // Both get calls wait for their threads. The loop after them reads what piled up at peer_
    // meanwhile, so its ring must have held all 200 frames.
    EXPECT_EQ(kFrames, writing.get());
    EXPECT_EQ(kFrames, reading.get());
    for (int i = 0; i < kFrames; ++i) {
        expectFrame(peer_, frameTo(peer(), local(), kExperimentalB, kMinimumFrame, static_cast<std::uint8_t>(i)));
    }
}

TEST_F(PacketChannelTest, ANewBindingBringsNothingOfTheLastOne) {
    bindBoth();
    ASSERT_EQ(Status::Ok, local_.setEtherType(kExperimentalB));
    for (std::uint8_t i = 0; i < 3; ++i) {
        const Bytes stale = frameTo(local(), peer(), kExperimentalB, kMinimumFrame, i);
        ASSERT_EQ(Status::Ok, peer_.write(stale.data(), stale.size()));
    }
    // Gives the frames time to reach the ring, so that unbind really has something to discard.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSilenceMs));
    local_.unbind();

    PacketChannel next;
    ASSERT_EQ(Status::Ok, bindIn(local(), next));
    expectSilence(next);
    // Has the type that the old filter kept out. The silence before showed that no waiting frame
    // carried over; this shows that the filter did not either.
    const Bytes otherType = frameTo(local(), peer(), kExperimentalA, kMinimumFrame, 9);
    ASSERT_EQ(Status::Ok, peer_.write(otherType.data(), otherType.size()));
    expectFrame(next, otherType);
}

TEST_F(PacketChannelTest, ABindingIsToTheInterfaceOfItsOwnNamespace) {
    bindBoth();
    peer_.unbind();
    // The same interface index in another namespace is another interface.
    PacketChannel channel;
    // local_ is still bound to the same interface, so this also has two channels sharing one
    // adapter. Each gets its own copy of an arriving frame.
    ASSERT_EQ(Status::Ok, bindIn(local(), channel));
    const Bytes frame = frameTo(local(), peer(), kExperimentalA, kMinimumFrame);
    ASSERT_EQ(Status::Ok, bindIn(peer(), peer_));
    ASSERT_EQ(Status::Ok, peer_.write(frame.data(), frame.size()));
    expectFrame(channel, frame);
}

// Capabilities belong to a thread on Linux, so one thread can go without CAP_NET_RAW while the test keeps it.
Status bindWithoutNetRaw(const Netns::End& end) {
    // The new thread ends with the call and takes its reduced capabilities with it. The get call
    // waits for it, which keeps the captured reference valid.
    return std::async(std::launch::async, [&end] {
               // A process id of 0 means the calling thread. This version of the interface splits
               // the 64 capability bits over two 32-bit words, hence the array; CAP_TO_INDEX picks
               // the word and CAP_TO_MASK the bit within it.
               __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
               __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
               // Failures of the preparation give SystemError, so they cannot pass for the
               // AccessDenied that the test expects from the bind.
               if (syscall(SYS_capget, &header, data) != 0) return Status::SystemError;
               // Clearing the effective bit is enough, since that is the set the kernel checks.
               // The other capabilities stay, among them the one needed to enter the namespace
               // below.
               data[CAP_TO_INDEX(CAP_NET_RAW)].effective &= ~CAP_TO_MASK(CAP_NET_RAW);
               if (syscall(SYS_capset, &header, data) != 0) return Status::SystemError;
               PacketChannel channel;
               Netns::Enter inside(end);
               return channel.bind(end.iface);
           })
        .get();
}

TEST_F(PacketChannelTest, BindWithoutNetRawIsDenied) {
    EXPECT_EQ(Status::AccessDenied, bindWithoutNetRaw(local()));
}

// The real-time clock in nanoseconds, the clock of the ring's arrival times.
std::uint64_t realTimeNs() {
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    // The seconds are widened to 64 unsigned bits before they are multiplied. The result has room
    // for about 584 years from 1970.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Write times -------------------------------------------------------------------------------------------------

// Whether anything waits on the socket's error queue, where the kernel puts transmit stamps: a wait on the socket
// would end at once while it does.
bool errorQueueHoldsSomething(const PacketChannel& channel) {
    // No events are asked for, because poll reports POLLERR regardless. The time-out of 0 makes
    // this a look and not a wait.
    pollfd socket = {channel.waitFd(), 0, 0};
    return poll(&socket, 1, 0) == 1 && (socket.revents & POLLERR) != 0;
}

struct WriteStampRow {
    const char* name;
    bool stamps;
};

void PrintTo(const WriteStampRow& row, std::ostream* out) { table_rows::printName(row, out); }

class WriteStampTest : public PacketChannelTest, public ::testing::WithParamInterface<WriteStampRow> {};

// With stamps or without, a write leaves nothing on the socket's error queue: a stamped write takes its own stamp,
// and tells it; an unstamped one asks for none.
TEST_P(WriteStampTest, WritesLeaveTheErrorQueueEmpty) {
    constexpr int kWrites = 20;
    bindBoth();
    local_.setWriteStamps(GetParam().stamps);
    for (int i = 0; i < kWrites; ++i) {
        const Bytes frame = numbered(peer(), local(), static_cast<std::uint32_t>(i));
        const std::uint64_t before = realTimeNs();
        ASSERT_EQ(Status::Ok, local_.write(frame.data(), frame.size())) << "write " << i;
        // The flag must follow the setting both ways: a stamped write has to find its stamp, and
        // an unstamped one must not claim to have one.
        EXPECT_EQ(GetParam().stamps, local_.lastWriteStamped()) << "write " << i;
        // Holds without stamps too, so an unstamped write also has to leave a time, from the same
        // real-time clock as this test's.
        EXPECT_LE(before, local_.lastWriteNs()) << "write " << i;
        EXPECT_FALSE(errorQueueHoldsSomething(local_)) << "after write " << i;
        expectFrame(peer_, frame);
    }
}

INSTANTIATE_TEST_SUITE_P(Asks, WriteStampTest,
                         ::testing::Values(WriteStampRow{"WithoutStamps", false}, WriteStampRow{"WithStamps", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stamped write the queue drops has been numbered by the kernel without a stamp to come; the writes after it still
// find their own stamps.
TEST_F(PacketChannelTest, StampsAreMatchedAgainAfterADroppedWrite) {
    // A queue of two full frames behind the one let out at once, emptied a dozen bytes a millisecond.
    constexpr int kMostFullFrames = 8;
    bindBoth();
    local_.setWriteStamps(true);
    // The rate is 12.5 bytes a millisecond, so a frame of 1514 bytes takes about 121 ms to drain
    // and the loop below outruns it. The first frame goes out on the burst of 1540, two more wait
    // as 3028 of the 3100 bytes allowed, and the next is refused.
    const auto queued = netns_->run(local(), {"tc", "qdisc", "add", "dev", local().iface, "root", "tbf", "rate",
                                              "100kbit", "burst", "1540", "limit", "3100"});
    ASSERT_TRUE(queued.ok()) << queued.describe();
    const Bytes full = frameTo(peer(), local(), kExperimentalB, kFullFrame);
    Status dropped = Status::Ok;
    // Ends at the first write that fails. The count is just a bound, for a queue that turns out to
    // take everything.
    for (int i = 0; i < kMostFullFrames && dropped == Status::Ok; ++i) dropped = local_.write(full.data(), full.size());
    ASSERT_NE(Status::Ok, dropped) << "the queue took every frame";
    // Removing the queue also discards the frames it still holds, so the writes below go out
    // without waiting behind them.
    const auto emptied = netns_->run(local(), {"tc", "qdisc", "del", "dev", local().iface, "root"});
    ASSERT_TRUE(emptied.ok()) << emptied.describe();
    for (std::uint32_t i = 0; i < 3; ++i) {
        const Bytes frame = numbered(peer(), local(), i);
        const std::uint64_t before = realTimeNs();
        ASSERT_EQ(Status::Ok, local_.write(frame.data(), frame.size())) << "write " << i;
        EXPECT_TRUE(local_.lastWriteStamped()) << "write " << i;
        // The lower bound matters as much as the flag: a stamp left over from one of the earlier
        // full frames would be older than this moment.
        EXPECT_LE(before, local_.lastWriteNs()) << "write " << i;
    }
}

// The parameter is the block time-out in milliseconds given to setBatchedDelivery, with 0 for
// immediate delivery.
class ArrivalTimeTest : public PacketChannelTest, public ::testing::WithParamInterface<std::uint32_t> {};

// Each frame read carries the kernel's arrival time: after the writer handed it over, before the read returned, and
// in the order the frames came; the channel keeps the last one read.
TEST_P(ArrivalTimeTest, FramesCarryTheKernelsArrivalTime) {
    constexpr int kFrames = 20;
    ASSERT_EQ(Status::Ok, local_.setBatchedDelivery(GetParam()));
    bindBoth();
    // Zero stands for no time yet, so a caller can tell an unused channel from one that has read
    // or written.
    EXPECT_EQ(0u, local_.lastArrivalNs()) << "no frame was read yet";
    EXPECT_EQ(0u, peer_.lastWriteNs()) << "no frame was written yet";
    std::uint64_t previous = 0;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes frame = numbered(local(), peer(), static_cast<std::uint32_t>(i));
        const std::uint64_t before = realTimeNs();
        ASSERT_EQ(Status::Ok, peer_.write(frame.data(), frame.size()));
        const std::uint64_t written = peer_.lastWriteNs();
        Bytes buffer(kReadBuffer);
        PacketChannel::Received received;
        // Goes past the fixture's own readFrame, which keeps just the bytes and drops the Received
        // record with the arrival time.
        ASSERT_EQ(Status::Ok, testing_support::readFrame(local_, buffer.data(), buffer.size(), &received, nullptr, kArrivalMs));
        const std::uint64_t after = realTimeNs();
        EXPECT_LE(before, written) << "frame " << i;
        // All the times here are from the real-time clock and form a chain: before, written,
        // arrived, after. Any one taken from another clock, such as the monotonic one, would break
        // it.
        EXPECT_LE(written, received.arrivalNs) << "frame " << i << " arrived before it was written";
        EXPECT_LE(received.arrivalNs, after) << "frame " << i;
        // Equal times are allowed, since the order of frames does not promise that the clock moved
        // between them.
        EXPECT_LE(previous, received.arrivalNs) << "frame " << i << " arrived before the one before it";
        EXPECT_EQ(received.arrivalNs, local_.lastArrivalNs());
        previous = received.arrivalNs;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ArrivalTimeTest, ::testing::Values(0u, kBlockTimeoutMs),
                         [](const auto& info) { return info.param == 0 ? "Immediate" : "Batched"; });

// The mode may change while bound: what waits in the ring then is dropped, what comes after arrives in order.
TEST_F(PacketChannelTest, DeliveryModeChangesWhileBound) {
    bindBoth();
    // Batched, immediate and batched again, so the switch is made in both directions on one
    // binding.
    const std::uint32_t modes[] = {kBlockTimeoutMs, 0, kBlockTimeoutMs};
    std::uint32_t next = 0;
    for (const std::uint32_t mode : modes) {
        ASSERT_EQ(Status::Ok, local_.setBatchedDelivery(mode)) << mode;
        for (int i = 0; i < 3; ++i) {
            const Bytes frame = numbered(local(), peer(), next++);
            ASSERT_EQ(Status::Ok, peer_.write(frame.data(), frame.size()));
            // Reading each frame before the next is written leaves the ring empty at every change
            // of mode. Nothing is dropped then, and the numbers run on without a gap.
            expectFrame(local_, frame);
        }
    }
    expectSilence(local_);
}

// A one-byte test of the payload's first byte: ldb [14]; jeq #value; ret #-1; ret #0.
std::vector<sock_filter> firstPayloadByteIs(std::uint8_t value) {
    // The two middle figures are jumps for true and false. On a match the program goes on to the
    // next instruction and keeps up to 0xFFFFFFFF bytes, which is the whole frame; otherwise it
    // skips one and returns 0, which drops the frame.
    return {
        {BPF_LD | BPF_B | BPF_ABS, 0, 0, static_cast<std::uint32_t>(kEthernetHeader)},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, value},
        {BPF_RET | BPF_K, 0, 0, 0xFFFFFFFFu},
        {BPF_RET | BPF_K, 0, 0, 0},
    };
}

// A frame must pass both the EtherType filter and the caller's program; frames that waited when the program came
// and that it refuses are never read.
TEST_F(PacketChannelTest, FilterProgramRunsOnTopOfTheEtherTypeFilter) {
    bindBoth();
    ASSERT_EQ(Status::Ok, local_.setEtherType(kExperimentalA));
    Bytes waiting = frameTo(local(), peer(), kExperimentalA, kMinimumFrame);
    // Passes the EtherType filter but not the program set below, which wants a 1. The pause after
    // the write puts it in the ring first, so the channel and not the kernel's filter has to sort
    // it out.
    waiting[kEthernetHeader] = 2;
    ASSERT_EQ(Status::Ok, peer_.write(waiting.data(), waiting.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(kSilenceMs));
    ASSERT_EQ(Status::Ok, local_.setFilterProgram(firstPayloadByteIs(1)));
    struct Sent {
        std::uint16_t etherType;
        std::uint8_t firstByte;
        bool read;
    };
    // One frame fails the program, one fails the EtherType and the last passes both. If either
    // filter replaced the other, one of the first two would be read ahead of the third.
    const Sent sent[] = {{kExperimentalA, 2, false}, {kExperimentalB, 1, false}, {kExperimentalA, 1, true}};
    for (const Sent& one : sent) {
        Bytes frame = frameTo(local(), peer(), one.etherType, kMinimumFrame);
        frame[kEthernetHeader] = one.firstByte;
        ASSERT_EQ(Status::Ok, peer_.write(frame.data(), frame.size()));
    }
    Bytes expected = frameTo(local(), peer(), kExperimentalA, kMinimumFrame);
    expected[kEthernetHeader] = 1;
    expectFrame(local_, expected);
    expectSilence(local_);
    // Without the program, the EtherType filter alone decides again.
    ASSERT_EQ(Status::Ok, local_.setFilterProgram({}));
    ASSERT_EQ(Status::Ok, peer_.write(waiting.data(), waiting.size()));
    expectFrame(local_, waiting);
}

TEST_F(PacketChannelTest, AProgramTheKernelRefusesLeavesTheFiltersAsTheyWere) {
    bindBoth();
    // A working program is in force first, so there is something for the refused one to disturb.
    ASSERT_EQ(Status::Ok, local_.setFilterProgram(firstPayloadByteIs(1)));
    // A jump past the end of the program.
    const std::vector<sock_filter> broken = {{BPF_JMP | BPF_JA, 0, 0, 5}, {BPF_RET | BPF_K, 0, 0, 0}};
    // The jump of 5 leads outside a program of two instructions, and the kernel checks this when
    // the filter is attached. The two frames below show that the earlier program still refuses a 2
    // and still passes a 1.
    EXPECT_EQ(Status::InvalidProgram, local_.setFilterProgram(broken));
    Bytes refused = frameTo(local(), peer(), kExperimentalA, kMinimumFrame);
    refused[kEthernetHeader] = 2;
    Bytes passed = refused;
    passed[kEthernetHeader] = 1;
    ASSERT_EQ(Status::Ok, peer_.write(refused.data(), refused.size()));
    ASSERT_EQ(Status::Ok, peer_.write(passed.data(), passed.size()));
    expectFrame(local_, passed);
    expectSilence(local_);
    PacketChannel unbound;
    EXPECT_EQ(Status::NotBound, unbound.setFilterProgram(firstPayloadByteIs(1)));
}

// More full frames than the ring holds, none read while they come: the kernel counts every one that passed the
// filter, the dropped among them, and what it did not drop is what is read.
TEST_F(PacketChannelTest, StatisticsCountWhatCameAndWhatTheRingDropped) {
    bindBoth();
    ASSERT_EQ(Status::Ok, local_.setEtherType(kExperimentalA));
    std::uint64_t receivedBefore = 0;
    std::uint64_t droppedBefore = 0;
    // Taken after the filter is set and used as a base, so that frames counted before this point
    // do not matter.
    ASSERT_EQ(Status::Ok, local_.statistics(&receivedBefore, &droppedBefore));
    const std::uint32_t slots = platform::ndisuio::ReceiveRing::Geometry::forMtu(kVethMtu, 0).frameCount();
    const std::uint32_t sent = slots * 2;
    for (std::uint32_t i = 0; i < sent; ++i) {
        const Bytes frame = numbered(local(), peer(), i, kFullFrame);
        ASSERT_EQ(Status::Ok, peer_.write(frame.data(), frame.size()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kSilenceMs));
    std::uint32_t read = 0;
    Bytes frame;
    // Bounded by what was sent.
    while (read <= sent && readFrame(local_, &frame, kSilenceMs) == Status::Ok) ++read;
    std::uint64_t received = 0;
    std::uint64_t dropped = 0;
    ASSERT_EQ(Status::Ok, local_.statistics(&received, &dropped));
    EXPECT_LE(received - receivedBefore, sent);
    // Were 512 sent and 300 read, received would have grown by 512 and dropped by 212. A frame
    // that vanished without being counted as dropped would break the sum.
    EXPECT_EQ(received - receivedBefore, read + (dropped - droppedBefore));
    EXPECT_GT(dropped - droppedBefore, 0u) << "the ring held more than it has room for";
    // The counts run on from there.
    const Bytes one = numbered(local(), peer(), sent);
    ASSERT_EQ(Status::Ok, peer_.write(one.data(), one.size()));
    expectFrame(local_, one);
    std::uint64_t receivedAfter = 0;
    std::uint64_t droppedAfter = 0;
    ASSERT_EQ(Status::Ok, local_.statistics(&receivedAfter, &droppedAfter));
    EXPECT_EQ(received + 1, receivedAfter);
    EXPECT_EQ(dropped, droppedAfter);
    PacketChannel unbound;
    EXPECT_EQ(Status::NotBound, unbound.statistics(&received, &dropped));
}

}  // namespace
}  // namespace ndisuio_tests
