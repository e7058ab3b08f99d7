#include <gtest/gtest.h>

#include <string>

#include "Frames.h"
#include "LogCapture.h"
#include "duzAviv/Packet.h"

namespace {

using codec_test::Bytes;
using codec_test::bytesOf;
using codec_test::counting;
using duzAviv::Packet;

const char kCategory[] = "duzAviv.Packet";

TEST(PacketBuffer, ConstructionGivesEmptyOrZeroedFrames) {
    const Packet none;
    EXPECT_EQ(none.getData(), nullptr);
    EXPECT_EQ(none.getSize(), 0u);
    const Packet zeroSized(0u);
    EXPECT_EQ(zeroSized.getData(), nullptr);
    EXPECT_EQ(zeroSized.getSize(), 0u);
    const Packet sized(60u);
    EXPECT_EQ(bytesOf(sized), Bytes(60, 0));
}

TEST(PacketBuffer, FrameFromCallerBytesIsAnIndependentCopy) {
    Bytes caller = counting(60);
    Packet packet(caller.data(), static_cast<unsigned int>(caller.size()));
    const Bytes original = caller;
    caller[0] = 0xEE;
    EXPECT_NE(packet.getData(), caller.data());
    EXPECT_EQ(bytesOf(packet), original);
    packet.getData()[1] = 0xDD;
    EXPECT_EQ(caller[1], original[1]);
}

TEST(PacketBuffer, CopiesNeverShareStorage) {
    Bytes bytes = counting(40);
    Packet source(bytes.data(), 40);
    Packet copy(source);
    EXPECT_NE(copy.getData(), source.getData());
    EXPECT_EQ(bytesOf(copy), bytesOf(source));
    copy.getData()[0] = 0xAA;
    EXPECT_EQ(source.getData()[0], 1);

    Packet assigned(40u);
    assigned = source;
    EXPECT_NE(assigned.getData(), source.getData());
    assigned.getData()[0] = 0xBB;
    EXPECT_EQ(source.getData()[0], 1);
}

// operator= keeps the allocation exactly when the new frame is more than half of and at most the old size.
TEST(PacketBuffer, AssignmentReusesStorageForMoreThanHalf) {
    struct Case {
        const char* name;
        unsigned int current;
        unsigned int assigned;
        bool reused;
    };
    const Case cases[] = {
        {"100 from 60", 100, 60, true}, {"100 from 51", 100, 51, true},   {"100 from 100", 100, 100, true},
        {"100 from 50", 100, 50, false}, {"100 from 120", 100, 120, false}, {"3 from 2", 3, 2, true},
        {"3 from 1", 3, 1, false},      {"1 from 1", 1, 1, true},
    };
    for (const Case& c : cases) {
        Packet target(c.current);
        const unsigned char* before = target.getData();
        Bytes bytes = counting(c.assigned, 7);
        const Packet source(bytes.data(), c.assigned);
        target = source;
        EXPECT_EQ(target.getData() == before, c.reused) << c.name;
        EXPECT_EQ(bytesOf(target), bytes) << c.name;
    }
}

TEST(PacketBuffer, AssigningAnEmptyPacketFreesTheFrame) {
    Packet target(100u);
    target = Packet();
    EXPECT_EQ(target.getData(), nullptr);
    EXPECT_EQ(target.getSize(), 0u);
}

TEST(PacketBuffer, SelfAssignmentLeavesTheFrame) {
    Bytes bytes = counting(60);
    Packet packet(bytes.data(), 60);
    const unsigned char* before = packet.getData();
    Packet& alias = packet;
    packet = alias;
    EXPECT_EQ(packet.getData(), before);
    EXPECT_EQ(bytesOf(packet), bytes);
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Each traced operation enters and leaves a scope of its own name, at detail priority.
TEST(PacketBuffer, ConstructorsAndDestructorTraceTheirScope) {
    struct Case {
        const char* name;
        void (*run)();
        std::vector<std::string> scopes;  // in the order entered
    };
    const Case cases[] = {
        {"sized", [] { Packet packet(10u); }, {"Packet(Uint32 bufSize)", "~Packet"}},
        {"from bytes",
         [] {
             unsigned char bytes[4] = {1, 2, 3, 4};
             Packet packet(bytes, 4);
         },
         {"Packet(PUCHAR buffer, Uint32 dataSize)", "~Packet"}},
        {"copy",
         [] {
             const Packet source;
             Packet copy(source);
         },
         {"Packet(const Packet& rhs)", "~Packet", "~Packet"}},
        {"default and assignment",
         [] {
             Packet target;
             const Packet source;
             target = source;
         },
         {"~Packet", "~Packet"}},
    };
    for (const Case& c : cases) {
        testing_support::LogCapture capture(zol::PRIORITY_TRACE);
        c.run();
        std::vector<std::string> entered;
        for (const std::string& message : capture.texts(kCategory, zol::PRIORITY_DETAIL)) {
            if (startsWith(message, "Entering ")) entered.push_back(message.substr(9, message.find(" (") - 9));
        }
        EXPECT_EQ(entered, c.scopes) << c.name;
        EXPECT_TRUE(capture.contains(kCategory, zol::PRIORITY_DETAIL, "Leaving ~Packet")) << c.name;
    }
}

TEST(PacketBuffer, NoTraceAboveDetailThreshold) {
    testing_support::LogCapture capture(zol::PRIORITY_INFO);
    { Packet packet(10u); }
    EXPECT_TRUE(capture.entries().empty());
}

}  // namespace
