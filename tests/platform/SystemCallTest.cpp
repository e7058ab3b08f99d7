#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/internal/SystemCall.h"

namespace {

using platform::SystemCall;

// A datagram socket pair, closed at the end of the test.
class DatagramPair {
public:
    DatagramPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds_), 0); }
    ~DatagramPair() {
        close(fds_[0]);
        close(fds_[1]);
    }
    int sender() const { return fds_[0]; }
    std::string receive() const {
        std::array<char, 256> buffer{};
        const ssize_t got = recv(fds_[1], buffer.data(), buffer.size(), MSG_DONTWAIT);
        return got < 0 ? "(nothing)" : std::string(buffer.data(), static_cast<std::size_t>(got));
    }

private:
    int fds_[2] = {-1, -1};
};

struct SendRow {
    const char* name;
    std::string payload;
};

const SendRow kSends[] = {
    {"OneByte", "x"},
    {"Frame", std::string(60, '\xa5')},
    {"WithZeros", std::string("\0\x01\0\x02", 4)},
    {"Empty", ""},
};

class SystemCallSendTest : public testing::TestWithParam<SendRow> {};

TEST_P(SystemCallSendTest, SendsTheBytesAsGivenAndCountsThem) {
    const DatagramPair pair;
    const std::string& payload = GetParam().payload;
    EXPECT_EQ(SystemCall::send(pair.sender(), payload.data(), payload.size()), static_cast<long>(payload.size()));
    EXPECT_EQ(pair.receive(), payload);
}

INSTANTIATE_TEST_SUITE_P(Payloads, SystemCallSendTest, testing::ValuesIn(kSends),
                         [](const testing::TestParamInfo<SendRow>& info) { return std::string(info.param.name); });

TEST(SystemCallTest, ReportsTheErrnoValueNegated) {
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipeFds), 0);
    const char byte = 'x';
    errno = 0;
    EXPECT_EQ(SystemCall::send(pipeFds[1], &byte, 1), -ENOTSOCK);
    close(pipeFds[0]);
    close(pipeFds[1]);
    EXPECT_EQ(SystemCall::send(pipeFds[1], &byte, 1), -EBADF);
    EXPECT_EQ(errno, 0) << "the call leaves errno alone";
}

// A leaf function keeps its locals below the stack pointer, in the red zone, where anything pushed after the
// system call would land.
// Sixteen locals fill the red zone's 128 bytes.
constexpr std::uint64_t kSumOfLocals = 0xffff;

__attribute__((noinline)) std::uint64_t sumOfLocalsAroundSend(int fd, const char* byte, long* sent) {
    volatile std::uint64_t locals[16];
    for (int i = 0; i < 16; ++i) locals[i] = std::uint64_t{1} << i;
    *sent = SystemCall::send(fd, byte, 1);
    std::uint64_t sum = 0;
    for (const volatile std::uint64_t& local : locals) sum += local;
    return sum;
}

TEST(SystemCallTest, KeepsTheCallersLocalsAndReturnsToIt) {
    const DatagramPair pair;
    for (int call = 0; call < 100; ++call) {
        long sent = 0;
        const char byte = 'x';
        ASSERT_EQ(sumOfLocalsAroundSend(pair.sender(), &byte, &sent), kSumOfLocals) << "call " << call;
        ASSERT_EQ(sent, 1);
        ASSERT_EQ(pair.receive(), "x");
    }
}

}  // namespace
