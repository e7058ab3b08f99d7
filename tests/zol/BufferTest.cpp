#include <gtest/gtest.h>

#include <vector>

#include "zol/Buffer.h"

namespace {

typedef zol::Buffer<unsigned char> ByteBuffer;

std::vector<unsigned char> bytesOf(const ByteBuffer& buffer) {
    return std::vector<unsigned char>(buffer.getData(), buffer.getData() + buffer.getSize());
}

std::vector<unsigned char> counting(unsigned int size, unsigned char first = 1) {
    std::vector<unsigned char> bytes(size);
    for (unsigned int i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(first + i);
    return bytes;
}

void expectEmpty(const ByteBuffer& buffer) {
    EXPECT_EQ(buffer.getData(), nullptr);
    EXPECT_EQ(buffer.getSize(), 0u);
}

TEST(Buffer, ConstructionGivesEmptyOrExactlySizedStorage) {
    expectEmpty(ByteBuffer());
    expectEmpty(ByteBuffer(0, true));
    const ByteBuffer zeroed(60, true);
    EXPECT_EQ(bytesOf(zeroed), std::vector<unsigned char>(60, 0));
}

// The allocation is reused exactly when the new size is at most the old one and more than half of it.
TEST(Buffer, AssignReusesStorageForMoreThanHalf) {
    struct Case {
        const char* name;
        unsigned int current;
        unsigned int next;
        bool reused;
    };
    const Case cases[] = {
        {"100 to 60", 100, 60, true},  {"100 to 51", 100, 51, true}, {"100 to 50", 100, 50, false},
        {"100 to 100", 100, 100, true}, {"100 to 120", 100, 120, false}, {"3 to 2", 3, 2, true},
        {"3 to 1", 3, 1, false},       {"1 to 1", 1, 1, true},       {"0 to 5", 0, 5, false},
    };
    for (const Case& c : cases) {
        ByteBuffer buffer(c.current, true);
        const unsigned char* before = buffer.getData();
        const std::vector<unsigned char> source = counting(c.next);
        buffer.assign(source.data(), c.next);
        EXPECT_EQ(bytesOf(buffer), source) << c.name;
        // A new allocation is made before the old one is freed, so its address always differs.
        if (c.reused) {
            EXPECT_EQ(buffer.getData(), before) << c.name;
        } else {
            EXPECT_NE(buffer.getData(), before) << c.name;
        }
    }
}

TEST(Buffer, AssignOfNothingFreesTheStorage) {
    ByteBuffer buffer(10, true);
    buffer.assign(nullptr, 0);
    expectEmpty(buffer);
}

TEST(Buffer, CopiesNeverShareStorage) {
    const std::vector<unsigned char> source = counting(8);
    ByteBuffer original;
    original.assign(source.data(), 8);
    ByteBuffer copy(original);
    EXPECT_NE(copy.getData(), original.getData());
    EXPECT_EQ(bytesOf(copy), source);
    copy.getData()[0] = 0xEE;
    EXPECT_EQ(original.getData()[0], 1);

    ByteBuffer assigned(100, true);
    assigned = original;
    EXPECT_NE(assigned.getData(), original.getData());
    EXPECT_EQ(bytesOf(assigned), source);
    assigned = assigned;
    EXPECT_EQ(bytesOf(assigned), source);
}

TEST(Buffer, AdoptTakesOwnershipOrFreesAtOnce) {
    ByteBuffer buffer(4, true);
    auto* allocation = new unsigned char[3]{7, 8, 9};
    buffer.adopt(allocation, 3);
    EXPECT_EQ(buffer.getData(), allocation);
    EXPECT_EQ(bytesOf(buffer), (std::vector<unsigned char>{7, 8, 9}));
    buffer.adopt(new unsigned char[5], 0);
    expectEmpty(buffer);
    buffer.adopt(nullptr, 0);
    expectEmpty(buffer);
}

TEST(Buffer, ResizeKeepsLeadingBytes) {
    struct Case {
        const char* name;
        unsigned int from;
        unsigned int to;
        bool zeroFill;
    };
    const Case cases[] = {
        {"grow with zero fill", 4, 10, true},
        {"shrink", 10, 4, false},
        {"same size with zero fill", 6, 6, true},
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> source = counting(c.from);
        ByteBuffer buffer;
        buffer.assign(source.data(), c.from);
        const unsigned char* before = buffer.getData();
        buffer.resize(c.to, c.zeroFill);
        ASSERT_EQ(buffer.getSize(), c.to) << c.name;
        const unsigned int kept = c.from < c.to ? c.from : c.to;
        for (unsigned int i = 0; i < kept; ++i) EXPECT_EQ(buffer.getData()[i], source[i]) << c.name << " at " << i;
        if (c.zeroFill) {
            for (unsigned int i = kept; i < c.to; ++i) EXPECT_EQ(buffer.getData()[i], 0) << c.name << " at " << i;
        }
        if (c.from == c.to) {
            EXPECT_EQ(buffer.getData(), before) << c.name;
        }
    }
    ByteBuffer buffer(5, true);
    buffer.resize(0, true);
    expectEmpty(buffer);
}

}  // namespace
