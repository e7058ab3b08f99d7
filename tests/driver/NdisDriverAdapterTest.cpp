#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DriverMachine.h"
#include "Netns.h"
#include "Process.h"
#include "TempDir.h"
#include "duzAviv/NdisDriver.h"
#include "duzAviv/Packet.h"

// The adapter's own side through a connection: promiscuous mode, the adapter list, the adapter's MAC address.
namespace {

using testing_support::Netns;
using testing_support::Process;

// IEEE's EtherType for local experiments: nothing else on the link uses it.
constexpr unsigned short kEthTypeTest = 0x88B5;
constexpr unsigned int kPayloadBytes = 46;
constexpr unsigned int kReceiveBytes = 1514;
constexpr unsigned int kFrameWaitMs = 1000;
// A unicast address no interface of the test has.
constexpr char kStrangerMac[] = "02:00:C6:13:FF:01";
constexpr std::chrono::milliseconds kChildStartLimit{20000};
constexpr std::chrono::milliseconds kSettleLimit{5000};
constexpr char kDevicePrefix[] = "\\DEVICE\\";

template <typename Work>
void inside(const Netns::End& end, Work work) {
    std::thread([&end, &work] {
        Netns::Enter enter(end);
        work();
    }).join();
}

std::string textOf(const zol::String& text) { return text.getUTF8String().c_str(); }

std::string contentOf(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string testExecutable() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string macText(const unsigned char* address) {
    char text[sizeof "00:00:00:00:00:00"];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2], address[3],
                  address[4], address[5]);
    return text;
}

class NdisDriverAdapter : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        machine_.reset(new driver_tests::DriverMachine);
        net_.reset(new Netns);
        inside_.reset(new Netns::Enter(net_->local()));
    }
    void TearDown() override {
        inside_.reset();
        net_.reset();
        machine_.reset();
    }

    const Netns::End& local() const { return net_->local(); }
    const Netns::End& peer() const { return net_->peer(); }

    // The kernel's count of promiscuous users of an end's interface, as `ip -d link` shows it; -1 unread.
    int peerPromiscuity() const { return promiscuityOf(peer()); }
    int promiscuityOf(const Netns::End& end) const {
        const auto shown = net_->run(end, {"ip", "-d", "link", "show", "dev", end.iface});
        const std::string key = " promiscuity ";
        const std::size_t at = shown.out.find(key);
        if (!shown.ok() || at == std::string::npos) return -1;
        return std::atoi(shown.out.c_str() + at + key.size());
    }

    // Waits (bounded) until the count is wanted, for a count the kernel changes after a process has gone.
    int peerPromiscuityBecomes(int wanted) const {
        const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
        int seen = peerPromiscuity();
        while (seen != wanted && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            seen = peerPromiscuity();
        }
        return seen;
    }

    std::unique_ptr<duzAviv::NdisDriver> peerReader() {
        std::unique_ptr<duzAviv::NdisDriver> reader;
        inside(peer(), [&] {
            reader.reset(new duzAviv::NdisDriver(false, false, true));
            if (reader->BindToDevice(peer().iface.c_str())) reader->SetEthType(kEthTypeTest);
        });
        return reader;
    }

    // Sends one test frame from the local end to destination and says whether reader got it.
    bool crosses(duzAviv::NdisDriver& writer, duzAviv::NdisDriver& reader, const std::string& destination,
                 unsigned char mark) {
        std::vector<unsigned char> payload(kPayloadBytes, mark);
        duzAviv::Packet frame;
        frame.CreateEthFrame(local().mac.c_str(), destination.c_str(), kEthTypeTest, payload.data(), kPayloadBytes);
        if (writer.WritePacket(frame, 0) == 0) return false;
        duzAviv::Packet received(kReceiveBytes);
        // Reads until the marked frame or a quiet wait: an earlier frame let in is passed over.
        for (int i = 0; i < 4; ++i) {
            const unsigned int length = reader.ReadPacket(received, kFrameWaitMs);
            if (length == 0) return false;
            if (length > 14 && received.getData()[14] == mark) return true;
        }
        return false;
    }

    std::unique_ptr<driver_tests::DriverMachine> machine_;
    std::unique_ptr<Netns> net_;
    std::unique_ptr<Netns::Enter> inside_;
};

// Promiscuous mode lets in a frame for another station, and only while it is on; the kernel's count shows it, and
// the frames addressed to the adapter come in every mode.
TEST_F(NdisDriverAdapter, PromiscuousModeLetsInOtherStationsFramesOnlyWhileOn) {
    std::unique_ptr<duzAviv::NdisDriver> reader = peerReader();
    ASSERT_TRUE(reader && reader->IsBound());
    duzAviv::NdisDriver writer(false, false, true);
    ASSERT_TRUE(writer.BindToDevice(local().iface.c_str()));
    struct Step {
        const char* name;
        int set;  // -1: leave as it is
        int promiscuity;
        bool strangerSeen;
    };
    const Step steps[] = {
        {"as bound", -1, 0, false},
        {"turned on", 1, 1, true},
        {"turned on again", 1, 1, true},
        {"turned off", 0, 0, false},
        {"turned off again", 0, 0, false},
        {"on once more", 1, 1, true},
    };
    unsigned char mark = 1;
    for (const Step& step : steps) {
        if (step.set >= 0) {
            ASSERT_TRUE(reader->SetPromiscuous(step.set == 1)) << step.name;
        }
        EXPECT_EQ(peerPromiscuity(), step.promiscuity) << step.name;
        EXPECT_EQ(crosses(writer, *reader, kStrangerMac, mark++), step.strangerSeen) << step.name;
        EXPECT_TRUE(crosses(writer, *reader, peer().mac, mark++)) << step.name;
    }
    inside(peer(), [&] { reader.reset(); });
    EXPECT_EQ(peerPromiscuity(), 0) << "the close left the adapter promiscuous";
}

TEST_F(NdisDriverAdapter, PromiscuousModeNeedsABoundConnectionAndEndsWithTheBinding) {
    duzAviv::NdisDriver unbound(false, false, true);
    EXPECT_FALSE(unbound.SetPromiscuous(true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    std::unique_ptr<duzAviv::NdisDriver> reader = peerReader();
    ASSERT_TRUE(reader && reader->IsBound());
    ASSERT_TRUE(reader->SetPromiscuous(true));
    // A copy is a connection of its own in the same mode: two users, then one once the original closes.
    std::unique_ptr<duzAviv::NdisDriver> copy;
    inside(peer(), [&] { copy.reset(new duzAviv::NdisDriver(*reader)); });
    EXPECT_EQ(peerPromiscuity(), 2);
    ASSERT_TRUE(reader->Close());
    EXPECT_EQ(peerPromiscuity(), 1);
    inside(peer(), [&] { copy.reset(); });
    EXPECT_EQ(peerPromiscuity(), 0);
}

// The inodes of the packet sockets in the calling thread's namespace, as the kernel lists them.
std::set<std::string> packetSocketInodes() {
    std::ifstream list("/proc/thread-self/net/packet");
    std::set<std::string> inodes;
    std::string line;
    std::getline(list, line);  // the column names
    for (int lines = 0; lines < 100000 && std::getline(list, line); ++lines) {
        std::istringstream columns(line);
        std::string column;
        std::string last;
        while (columns >> column) last = column;
        if (!last.empty()) inodes.insert(last);
    }
    return inodes;
}

// The socket inodes behind this process's open descriptors.
std::set<std::string> descriptorSocketInodes() {
    std::set<std::string> inodes;
    const std::string prefix = "socket:[";
    for (int fd = 0; fd < 4096; ++fd) {
        char target[64] = {};
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        const std::string text(target, static_cast<std::size_t>(length));
        if (text.rfind(prefix, 0) == 0) inodes.insert(text.substr(prefix.size(), text.size() - prefix.size() - 1));
    }
    return inodes;
}

std::set<std::string> common(const std::set<std::string>& one, const std::set<std::string>& other) {
    std::set<std::string> both;
    for (const std::string& item : one) {
        if (other.count(item) != 0) both.insert(item);
    }
    return both;
}

struct CloseRow {
    const char* name;
    int connections;
    bool promiscuous;
};

// A closed connection gives its descriptor back before Close returns, and the kernel frees its socket soon after,
// for one connection and for many closed together, promiscuous or not.
TEST_F(NdisDriverAdapter, AClosedConnectionsDescriptorGoesAtOnceAndItsSocketSoonAfter) {
    const CloseRow rows[] = {
        {"one connection", 1, false},
        {"one promiscuous connection", 1, true},
        {"sixteen connections closed together", 16, false},
    };
    for (const CloseRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::set<std::string> before = descriptorSocketInodes();
        std::vector<std::unique_ptr<duzAviv::NdisDriver>> connections;
        for (int i = 0; i < row.connections; ++i) {
            connections.emplace_back(new duzAviv::NdisDriver(false, false, true));
            ASSERT_TRUE(connections.back()->BindToDevice(local().iface.c_str()));
            if (row.promiscuous) {
                ASSERT_TRUE(connections.back()->SetPromiscuous(true));
            }
        }
        std::set<std::string> opened;
        for (const std::string& inode : descriptorSocketInodes()) {
            if (before.count(inode) == 0) opened.insert(inode);
        }
        const std::set<std::string> packetSockets = common(opened, packetSocketInodes());
        ASSERT_EQ(packetSockets.size(), static_cast<std::size_t>(row.connections));
        for (auto& connection : connections) EXPECT_TRUE(connection->Close());
        EXPECT_TRUE(common(packetSockets, descriptorSocketInodes()).empty()) << "a closed connection kept its descriptor";
        EXPECT_EQ(promiscuityOf(local()), 0) << "a closed connection left the adapter promiscuous";
        const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
        std::set<std::string> left = common(packetSockets, packetSocketInodes());
        while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            left = common(packetSockets, packetSocketInodes());
        }
        EXPECT_TRUE(left.empty()) << left.size() << " closed connections' sockets were never freed";
    }
}

// What a connection on the local end reads of one exchange, with or without the host's own frames: its own test
// frame written, another local connection's, the peer's test frame, and the ICMP echo reply the local stack sends to
// the peer's ping, each with the direction the read tells.
struct Seen {
    bool ownWrite = false;
    bool otherWrite = false;
    bool otherWriteOutgoing = false;
    bool peerFrame = false;
    bool peerFrameOutgoing = true;
    bool echoRequestInbound = false;
    bool echoReply = false;
    bool echoReplyOutgoing = false;
    bool directionUnknown = false;  // a frame whose direction the read did not tell
};

constexpr std::size_t kEtherTypeAt = 12;
constexpr std::size_t kIpProtocolAt = 23;
constexpr std::size_t kIcmpTypeAt = 34;
constexpr unsigned char kIcmpProtocol = 1;
constexpr unsigned char kEchoReply = 0;
constexpr unsigned char kEchoRequest = 8;
constexpr int kMostFramesRead = 64;
constexpr unsigned int kQuietWaitMs = 300;

// How a test reads: one frame a call, its direction from LastReadWasOutgoing, or in bulk, each frame's own.
enum class ReadForm { OneAtATime, InBulk };

struct ReadFrame {
    std::vector<unsigned char> bytes;
    duzAviv::FrameDirection direction;
};

// Reads (bounded in count, each read bounded in time) until a quiet wait.
std::vector<ReadFrame> readUntilQuiet(duzAviv::NdisDriver& reader, ReadForm form) {
    std::vector<ReadFrame> read;
    if (form == ReadForm::OneAtATime) {
        duzAviv::Packet received(kReceiveBytes);
        for (int i = 0; i < kMostFramesRead; ++i) {
            const unsigned int length = reader.ReadPacket(received, kQuietWaitMs);
            if (length == 0) break;
            const bool outgoing = reader.LastReadWasOutgoing();
            read.push_back({std::vector<unsigned char>(received.getData(), received.getData() + length),
                            outgoing ? duzAviv::FrameDirection::Outbound : duzAviv::FrameDirection::Inbound});
        }
        return read;
    }
    std::vector<unsigned char> buffer(kMostFramesRead * kReceiveBytes);
    std::vector<duzAviv::ReceivedFrame> frames(kMostFramesRead);
    for (int calls = 0; calls < kMostFramesRead && read.size() < kMostFramesRead; ++calls) {
        // Poisoned, so that a direction the call did not write shows.
        std::memset(frames.data(), 0x55, frames.size() * sizeof frames[0]);
        const unsigned int count = reader.ReadPackets(buffer.data(), static_cast<unsigned int>(buffer.size()),
                                                      frames.data(), kMostFramesRead, kQuietWaitMs);
        if (count == 0) break;
        for (unsigned int i = 0; i < count; ++i) {
            const unsigned char* start = buffer.data() + frames[i].offset;
            read.push_back({std::vector<unsigned char>(start, start + frames[i].length), frames[i].direction});
        }
    }
    return read;
}

void noteFrames(duzAviv::NdisDriver& reader, ReadForm form, unsigned char ownMark, unsigned char otherMark,
                unsigned char peerMark, Seen* seen) {
    for (const ReadFrame& frame : readUntilQuiet(reader, form)) {
        const unsigned char* bytes = frame.bytes.data();
        const bool outgoing = frame.direction == duzAviv::FrameDirection::Outbound;
        if (frame.direction != duzAviv::FrameDirection::Outbound &&
            frame.direction != duzAviv::FrameDirection::Inbound) {
            seen->directionUnknown = true;
        }
        if (frame.bytes.size() <= kIcmpTypeAt) continue;
        const unsigned int etherType = (bytes[kEtherTypeAt] << 8) | bytes[kEtherTypeAt + 1];
        if (etherType == kEthTypeTest && bytes[14] == ownMark) {
            seen->ownWrite = true;
        } else if (etherType == kEthTypeTest && bytes[14] == otherMark) {
            seen->otherWrite = true;
            seen->otherWriteOutgoing = outgoing;
        } else if (etherType == kEthTypeTest && bytes[14] == peerMark) {
            seen->peerFrame = true;
            seen->peerFrameOutgoing = outgoing;
        } else if (etherType == 0x0800 && bytes[kIpProtocolAt] == kIcmpProtocol) {
            if (bytes[kIcmpTypeAt] == kEchoRequest && !outgoing) seen->echoRequestInbound = true;
            if (bytes[kIcmpTypeAt] == kEchoReply) {
                seen->echoReply = true;
                seen->echoReplyOutgoing = outgoing;
            }
        }
    }
}

struct ReadFormRow {
    const char* name;
    ReadForm form;
};

void PrintTo(const ReadFormRow& row, std::ostream* out) { *out << row.name; }

class NdisDriverDirections : public NdisDriverAdapter, public ::testing::WithParamInterface<ReadFormRow> {};

// The host's own frames come in only while asked for, each told as outgoing; received frames come in every mode,
// told as received; a connection never reads back its own writes; a copy keeps the mode.
TEST_P(NdisDriverDirections, OutgoingFramesComeInOnlyWhileOnAndTellTheirDirection) {
    const ReadForm form = GetParam().form;
    duzAviv::NdisDriver reader(false, false, true);
    ASSERT_TRUE(reader.BindToDevice(local().iface.c_str()));
    EXPECT_FALSE(reader.LastReadWasOutgoing()) << "nothing read yet";
    std::unique_ptr<duzAviv::NdisDriver> peerWriter;
    inside(peer(), [&] {
        peerWriter.reset(new duzAviv::NdisDriver(false, false, true));
        peerWriter->BindToDevice(peer().iface.c_str());
    });
    ASSERT_TRUE(peerWriter && peerWriter->IsBound());
    duzAviv::NdisDriver otherWriter(false, false, true);
    ASSERT_TRUE(otherWriter.BindToDevice(local().iface.c_str()));
    struct Step {
        const char* name;
        int set;  // -1: leave as it is
        bool outgoingSeen;
    };
    const Step steps[] = {
        {"as bound", -1, false},
        {"turned on", 1, true},
        {"turned on again", 1, true},
        {"turned off", 0, false},
        {"on once more", 1, true},
    };
    unsigned char mark = 1;
    for (const Step& step : steps) {
        if (step.set >= 0) {
            ASSERT_TRUE(reader.SetOutgoingFrames(step.set == 1)) << step.name;
        }
        const unsigned char ownMark = mark++;
        const unsigned char otherMark = mark++;
        const unsigned char peerMark = mark++;
        std::vector<unsigned char> payload(kPayloadBytes, ownMark);
        duzAviv::Packet own;
        own.CreateEthFrame(local().mac.c_str(), peer().mac.c_str(), kEthTypeTest, payload.data(), kPayloadBytes);
        ASSERT_NE(reader.WritePacket(own, 0), 0u) << step.name;
        payload.assign(kPayloadBytes, otherMark);
        duzAviv::Packet other;
        other.CreateEthFrame(local().mac.c_str(), peer().mac.c_str(), kEthTypeTest, payload.data(), kPayloadBytes);
        ASSERT_NE(otherWriter.WritePacket(other, 0), 0u) << step.name;
        payload.assign(kPayloadBytes, peerMark);
        duzAviv::Packet fromPeer;
        fromPeer.CreateEthFrame(peer().mac.c_str(), local().mac.c_str(), kEthTypeTest, payload.data(), kPayloadBytes);
        ASSERT_NE(peerWriter->WritePacket(fromPeer, 0), 0u) << step.name;
        const auto pinged = net_->run(peer(), {"ping", "-n", "-c", "1", "-W", "2", local().ipv4});
        ASSERT_TRUE(pinged.ok()) << step.name << ": " << pinged.out << pinged.err;
        Seen seen;
        noteFrames(reader, form, ownMark, otherMark, peerMark, &seen);
        EXPECT_FALSE(seen.ownWrite) << step.name << ": the connection read back its own write";
        EXPECT_EQ(seen.otherWrite, step.outgoingSeen) << step.name << ": the other connection's write";
        EXPECT_EQ(seen.echoReply, step.outgoingSeen) << step.name << ": the stack's echo reply";
        if (step.outgoingSeen) {
            EXPECT_TRUE(seen.otherWriteOutgoing) << step.name << ": the other write told as received";
            EXPECT_TRUE(seen.echoReplyOutgoing) << step.name << ": the echo reply told as received";
        }
        EXPECT_TRUE(seen.peerFrame) << step.name << ": the peer's frame";
        EXPECT_FALSE(seen.peerFrameOutgoing) << step.name << ": the peer's frame told as sent";
        EXPECT_TRUE(seen.echoRequestInbound) << step.name << ": the peer's echo request";
        EXPECT_FALSE(seen.directionUnknown) << step.name << ": a frame without its direction";
    }
    // The copy opens its own connection in the same mode: its reads get the stack's reply as well.
    duzAviv::NdisDriver copy(reader);
    const auto pinged = net_->run(peer(), {"ping", "-n", "-c", "1", "-W", "2", local().ipv4});
    ASSERT_TRUE(pinged.ok()) << pinged.out << pinged.err;
    Seen seen;
    noteFrames(copy, form, 0, 0, 0, &seen);
    EXPECT_TRUE(seen.echoReply && seen.echoReplyOutgoing) << "the copy lost the mode";
}

const ReadFormRow kReadForms[] = {
    {"OneAtATime", ReadForm::OneAtATime},
    {"InBulk", ReadForm::InBulk},
};
INSTANTIATE_TEST_SUITE_P(Reads, NdisDriverDirections, ::testing::ValuesIn(kReadForms),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NdisDriverAdapter, OutgoingFramesNeedABoundConnection) {
    duzAviv::NdisDriver unbound(false, false, true);
    EXPECT_FALSE(unbound.SetOutgoingFrames(true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(unbound.LastReadWasOutgoing());
}

// A process killed while its connection holds the adapter promiscuous leaves it as it found it; tcpdump's own
// promiscuous mode beside it is untouched.
TEST_F(NdisDriverAdapter, AKilledHolderLeavesTheAdapterNotPromiscuous) {
    if (!Process::isInPath("tcpdump")) GTEST_SKIP() << "tcpdump is not installed";
    testing_support::TempDir files("duzaviv-promiscuous");
    const pid_t tcpdump = net_->startCapture(peer(), files.file("tcpdump.pcap"));
    ASSERT_GT(tcpdump, 0);
    EXPECT_EQ(peerPromiscuity(), 1);
    const std::string output = files.file("holder.log");
    const pid_t holder = net_->spawn(peer(), {testExecutable(), "--child", "promiscuous", peer().iface}, output);
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(Process::waitForText(output, "ready", kChildStartLimit)) << contentOf(output);
    EXPECT_EQ(contentOf(output).find("refused"), std::string::npos) << contentOf(output);
    EXPECT_EQ(peerPromiscuity(), 2);
    ASSERT_EQ(::kill(holder, SIGKILL), 0);
    EXPECT_EQ(net_->stop(holder), -1);
    EXPECT_EQ(peerPromiscuityBecomes(1), 1) << "the dead holder's promiscuous mode outlived it";
    net_->stop(tcpdump);
    EXPECT_EQ(peerPromiscuityBecomes(0), 0);
}

TEST_F(NdisDriverAdapter, TheAdaptersOwnAddressIsItsMacNow) {
    std::unique_ptr<duzAviv::NdisDriver> reader = peerReader();
    ASSERT_TRUE(reader && reader->IsBound());
    unsigned char address[duzAviv::MacAddressBytes] = {};
    ASSERT_TRUE(reader->GetAdapterAddress(address));
    EXPECT_EQ(macText(address), peer().mac);
    const std::string changed = "02:00:C6:13:00:2A";
    ASSERT_TRUE(net_->run(peer(), {"ip", "link", "set", "dev", peer().iface, "address", changed}).ok());
    ASSERT_TRUE(reader->GetAdapterAddress(address));
    EXPECT_EQ(macText(address), changed);
    inside(peer(), [&] { reader.reset(); });

    duzAviv::NdisDriver unbound(false, false, true);
    EXPECT_FALSE(unbound.GetAdapterAddress(address));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ASSERT_TRUE(unbound.BindToDevice(local().iface.c_str()));
    EXPECT_FALSE(unbound.GetAdapterAddress(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The Ethernet interfaces of `ip -o link`, in its order (that of their indexes): the names before the '@'.
std::vector<std::string> ethernetInterfaces(const Netns& net, const Netns::End& end) {
    const auto shown = net.run(end, {"ip", "-o", "link", "show"});
    std::vector<std::string> names;
    std::istringstream lines(shown.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" link/ether ") == std::string::npos) continue;
        const std::size_t start = line.find(": ") + 2;
        const std::size_t end = line.find_first_of("@:", start);
        names.push_back(line.substr(start, end - start));
    }
    return names;
}

// tcpdump -D's state words of one interface ("Up, Running, Connected"), or "" when it does not list it.
std::string tcpdumpState(const std::string& listing, const std::string& name) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t dot = line.find('.');
        if (dot == std::string::npos || line.compare(dot + 1, name.size() + 2, name + " [") != 0) continue;
        const std::size_t open = dot + 1 + name.size() + 2;
        return line.substr(open, line.find(']', open) - open);
    }
    return "";
}

std::string stateWords(const duzAviv::AdapterBinding& adapter) {
    std::string words;
    if (adapter.up) words += "Up, ";
    if (adapter.running) words += "Running, ";
    if (words.empty()) words = "none, ";
    return words + (adapter.connected ? "Connected" : "Disconnected");
}

// The list names every Ethernet interface of the namespace and no other, with the state tcpdump -D sees, whether
// the connection is bound or not.
TEST_F(NdisDriverAdapter, TheAdapterListIsTheNamespacesEthernetInterfacesWithTheirState) {
    if (!Process::isInPath("tcpdump")) GTEST_SKIP() << "tcpdump is not installed";
    // Beside the test's own end: a pair of which one end is up without a carrier and the other is down.
    ASSERT_TRUE(net_->run(peer(), {"ip", "link", "add", "xa", "type", "veth", "peer", "name", "xb"}).ok());
    ASSERT_TRUE(net_->run(peer(), {"ip", "link", "set", "xa", "up"}).ok());
    ASSERT_TRUE(net_->run(peer(), {"ip", "link", "set", "lo", "up"}).ok());
    const std::vector<std::string> expected = ethernetInterfaces(*net_, peer());
    ASSERT_EQ(expected.size(), 3u);
    const auto tcpdump = net_->run(peer(), {"tcpdump", "-D"});
    ASSERT_TRUE(tcpdump.ok()) << tcpdump.describe();
    for (const bool bind : {false, true}) {
        std::vector<duzAviv::AdapterBinding> adapters;
        bool listed = false;
        inside(peer(), [&] {
            duzAviv::NdisDriver driver(false, false, true);
            if (bind && !driver.BindToDevice(peer().iface.c_str())) return;
            listed = driver.QueryAdapters(&adapters);
        });
        ASSERT_TRUE(listed) << "bound " << bind;
        ASSERT_EQ(adapters.size(), expected.size()) << "bound " << bind;
        for (std::size_t i = 0; i < adapters.size(); ++i) {
            EXPECT_EQ(textOf(adapters[i].deviceName), kDevicePrefix + expected[i]);
            EXPECT_EQ(textOf(adapters[i].description), expected[i]);
            ASSERT_TRUE(adapters[i].stateKnown) << expected[i];
            EXPECT_EQ(stateWords(adapters[i]), tcpdumpState(tcpdump.out, expected[i])) << expected[i];
        }
    }
    // A name from the list binds its adapter.
    inside(peer(), [&] {
        duzAviv::NdisDriver driver(false, false, true);
        std::vector<duzAviv::AdapterBinding> adapters;
        ASSERT_TRUE(driver.QueryAdapters(&adapters));
        ASSERT_FALSE(adapters.empty());
        EXPECT_TRUE(driver.BindToDevice(adapters.front().deviceName));
    });
}

}  // namespace
