// What a program learns when a connection fails: the result, the Win32 error GetLastError() holds afterwards, and the
// one message at the failure priority (or the warning) that names the operation, the adapter and the system's text.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "DriverMachine.h"
#include "LogCapture.h"
#include "Netns.h"
#include "duzAviv/NdisDriver.h"
#include "duzAviv/Packet.h"
#include "TableRows.h"

namespace {

using testing_support::LogCapture;
using testing_support::Netns;

constexpr DWORD kPoison = 0xdeadbeef;
constexpr unsigned short kEthTypeTest = 0x88B5;
constexpr unsigned int kPayloadBytes = 46;
// Far beyond the veth's MTU of 1500.
constexpr unsigned int kOversizedFrameBytes = 20000;
constexpr unsigned int kReceiveBytes = 1514;
constexpr unsigned int kShortWaitMs = 200;
constexpr char kDriverCategory[] = "duzAviv.NdisDriver";

// What one failing call left behind. Messages are "<priority> <text>", warnings and failures only.
struct Outcome {
    unsigned long result = 0;
    DWORD error = kPoison;
    std::vector<std::string> messages;
};

class Connection {
public:
    Connection(const Netns& net, const Netns::End& local, const Netns::End& peer)
        : net_(net), local_(local), peer_(peer), driver_(false, false, true) {}

    const Netns::End& local() const { return local_; }
    duzAviv::NdisDriver& driver() { return driver_; }
    bool bind() { return driver_.BindToDevice(local_.iface.c_str()) && driver_.SetEthType(kEthTypeTest); }
    void takeDown() { net_.run(local_, {"ip", "link", "set", "dev", local_.iface, "down"}); }

    duzAviv::Packet frame(unsigned int payloadBytes) const {
        std::vector<unsigned char> payload(payloadBytes, 0x5A);
        duzAviv::Packet frame;
        frame.CreateEthFrame(local_.mac.c_str(), peer_.mac.c_str(), kEthTypeTest, payload.data(), payloadBytes);
        return frame;
    }

private:
    const Netns& net_;
    const Netns::End& local_;
    const Netns::End& peer_;
    duzAviv::NdisDriver driver_;
};

// Runs the failing call with the log captured, poisoning the last error first.
template <typename Call>
Outcome observe(Call call) {
    LogCapture capture(zol::PRIORITY_WARNING);
    Outcome outcome;
    SetLastError(kPoison);
    outcome.result = call();
    outcome.error = GetLastError();
    for (const LogCapture::Entry& entry : capture.entries()) {
        if (entry.category == kDriverCategory) outcome.messages.push_back(std::to_string(entry.priority) + " " + entry.text);
    }
    return outcome;
}

// Capabilities belong to a thread on Linux: the bind runs on one that goes without CAP_NET_RAW.
Outcome bindWithoutNetRaw(Connection& connection) {
    return std::async(std::launch::async, [&connection] {
               __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
               __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
               syscall(SYS_capget, &header, data);
               data[CAP_TO_INDEX(CAP_NET_RAW)].effective &= ~CAP_TO_MASK(CAP_NET_RAW);
               if (syscall(SYS_capset, &header, data) != 0) return Outcome{};
               Netns::Enter inside(connection.local());
               return observe([&] { return static_cast<unsigned long>(connection.driver().BindToDevice(
                                    connection.local().iface.c_str())); });
           })
        .get();
}

struct FailureRow {
    const char* name;
    Outcome (*run)(Connection& connection);
    unsigned long result;
    DWORD error;
    // With "IFACE" standing for the connection's adapter.
    std::vector<std::string> messages;
};

std::string withAdapter(std::string text, const std::string& adapter) {
    for (std::size_t at = text.find("IFACE"); at != std::string::npos; at = text.find("IFACE", at + adapter.size()))
        text.replace(at, 5, adapter);
    return text;
}

const FailureRow kFailures[] = {
    {"ReadUnbound",
     [](Connection& c) {
         duzAviv::Packet received(kReceiveBytes);
         return observe([&] { return static_cast<unsigned long>(c.driver().ReadPacket(received, kShortWaitMs)); });
     },
     0, ERROR_INVALID_HANDLE, {"4 ReadPacket while not bound to an adapter: The handle is invalid. (error 6)"}},
    {"WriteUnbound",
     [](Connection& c) {
         duzAviv::Packet frame = c.frame(kPayloadBytes);
         return observe([&] { return static_cast<unsigned long>(c.driver().WritePacket(frame, 0)); });
     },
     0, ERROR_INVALID_HANDLE, {"4 WritePacket while not bound to an adapter: The handle is invalid. (error 6)"}},
    {"OverlappedReadUnbound",
     [](Connection& c) {
         unsigned char buffer[kReceiveBytes];
         OVERLAPPED overlapped{};
         unsigned long count = 0;
         return observe([&] {
             return static_cast<unsigned long>(c.driver().ReadFile(buffer, sizeof buffer, &count, &overlapped));
         });
     },
     0, ERROR_INVALID_HANDLE, {"4 ReadFile while not bound to an adapter: The handle is invalid. (error 6)"}},
    {"OversizedFrame",
     [](Connection& c) {
         EXPECT_TRUE(c.bind());
         duzAviv::Packet frame = c.frame(kOversizedFrameBytes);
         return observe([&] { return static_cast<unsigned long>(c.driver().WritePacket(frame, 0)); });
     },
     0, ERROR_INVALID_PARAMETER, {"4 WritePacket on IFACE: The parameter is incorrect. (error 87)"}},
    {"UnknownAdapter",
     [](Connection& c) {
         return observe([&] { return static_cast<unsigned long>(c.driver().BindToDevice("dzv-none0")); });
     },
     0, 20,
     {"4 Could not open NDIS Device. GetLastError: 20 [BindToDevice on dzv-none0: The system cannot find the device "
      "specified. (error 20)]"}},
    {"BindToADownAdapterWarns",
     [](Connection& c) {
         c.takeDown();
         return observe([&] { return static_cast<unsigned long>(c.driver().BindToDevice(c.local().iface.c_str())); });
     },
     1, kPoison, {"3 Bound to IFACE, which is down: frames move once it is up"}},
    {"WriteToADownAdapter",
     [](Connection& c) {
         EXPECT_TRUE(c.bind());
         c.takeDown();
         duzAviv::Packet frame = c.frame(kPayloadBytes);
         return observe([&] { return static_cast<unsigned long>(c.driver().WritePacket(frame, 0)); });
     },
     0, ERROR_NOT_READY, {"4 WritePacket on IFACE: The device is not ready. (error 21)"}},
    {"NoPrivilege", [](Connection& c) { return bindWithoutNetRaw(c); }, 0, ERROR_ACCESS_DENIED,
     {"4 Could not open NDIS Device. GetLastError: 5 [BindToDevice on IFACE: Access is denied. (error 5)]"}},
    // No frame within the time-out is an answer a program waits for: the error says so, and nothing is logged.
    {"TimeOut",
     [](Connection& c) {
         EXPECT_TRUE(c.bind());
         duzAviv::Packet received(kReceiveBytes);
         return observe([&] { return static_cast<unsigned long>(c.driver().ReadPacket(received, kShortWaitMs)); });
     },
     0, WAIT_TIMEOUT, {}},
    {"TimeOutOfATimedReadFile",
     [](Connection& c) {
         EXPECT_TRUE(c.bind());
         unsigned char buffer[kReceiveBytes];
         unsigned long count = 0;
         return observe([&] {
             return static_cast<unsigned long>(c.driver().ReadFile(buffer, sizeof buffer, &count, kShortWaitMs));
         });
     },
     0, WAIT_TIMEOUT, {}},
};

// A fresh machine and a namespace pair, with the test's thread inside the local end.
struct Setting {
    driver_tests::DriverMachine machine;
    Netns net;
    Netns::Enter inside{net.local()};
};
void PrintTo(const FailureRow& row, std::ostream* out) { table_rows::printName(row, out); }


class NdisDriverFailures : public testing::TestWithParam<FailureRow> {
protected:
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        setting_.reset(new Setting);
    }
    void TearDown() override { setting_.reset(); }

    std::unique_ptr<Setting> setting_;
};

TEST_P(NdisDriverFailures, LeaveTheReasonAndOneMessage) {
    const FailureRow& row = GetParam();
    const Netns& net = setting_->net;
    Connection connection(net, net.local(), net.peer());
    ASSERT_TRUE(connection.driver().IsInstalled());
    const Outcome outcome = row.run(connection);
    EXPECT_EQ(outcome.result, row.result);
    EXPECT_EQ(outcome.error, row.error);
    std::vector<std::string> expected;
    for (const std::string& message : row.messages) expected.push_back(withAdapter(message, net.local().iface));
    EXPECT_EQ(outcome.messages, expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, NdisDriverFailures, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// Threads writing on one connection while another closes it: each write that fails leaves its own reason and one
// message naming it, and every write begun once Close() returned fails as a write without a connection does.
TEST_F(NdisDriverFailures, WritesRacingACloseEachReportTheirOwnFailure) {
    constexpr int kWriters = 4;
    constexpr int kMostWritesEach = 1000000;
    constexpr auto kLongestRun = std::chrono::seconds(10);
    constexpr int kFailuresAfterCloseEach = 20;
    constexpr auto kCloseAfter = std::chrono::milliseconds(30);
    const Netns& net = setting_->net;
    Connection connection(net, net.local(), net.peer());
    ASSERT_TRUE(connection.bind());
    LogCapture capture(zol::PRIORITY_WARNING);
    std::atomic<bool> closed{false};
    struct Tally {
        int written = 0;
        int failed = 0;
        int failedAfterClose = 0;
        int otherErrorAfterClose = 0;
    };
    std::vector<Tally> tallies(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            Netns::Enter inside(net.local());
            duzAviv::Packet frame = connection.frame(kPayloadBytes);
            Tally& tally = tallies[static_cast<std::size_t>(w)];
            const auto end = std::chrono::steady_clock::now() + kLongestRun;
            for (int i = 0; i < kMostWritesEach && tally.failedAfterClose < kFailuresAfterCloseEach &&
                            std::chrono::steady_clock::now() < end;
                 ++i) {
                const bool afterClose = closed;
                if (connection.driver().WritePacket(frame, kShortWaitMs) == frame.getSize()) {
                    ++tally.written;
                    continue;
                }
                ++tally.failed;
                if (!afterClose) continue;
                ++tally.failedAfterClose;
                if (GetLastError() != ERROR_INVALID_HANDLE) ++tally.otherErrorAfterClose;
            }
        });
    }
    std::this_thread::sleep_for(kCloseAfter);
    EXPECT_TRUE(connection.driver().Close());
    closed = true;
    for (std::thread& writer : writers) writer.join();

    int failures = 0;
    for (const Tally& tally : tallies) {
        EXPECT_GT(tally.written, 0) << "the writes began before the close";
        EXPECT_EQ(tally.failedAfterClose, kFailuresAfterCloseEach);
        EXPECT_EQ(tally.otherErrorAfterClose, 0);
        failures += tally.failed;
    }
    int messages = 0;
    const std::string closedMessage = "WritePacket without a connection to the driver: The handle is invalid. (error 6)";
    for (const LogCapture::Entry& entry : capture.entries()) {
        if (entry.category != kDriverCategory || entry.priority != 4) continue;
        ++messages;
        EXPECT_EQ(entry.text.rfind("WritePacket ", 0), 0u) << entry.text;
    }
    EXPECT_EQ(messages, failures);
    EXPECT_TRUE(capture.contains(kDriverCategory, 4, closedMessage));
}

}  // namespace
