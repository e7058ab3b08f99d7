#include "driver/ndisuio/ReadReactor.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace ndisuio_tests {
namespace {

using platform::ndisuio::ReadReactor;
using std::chrono::milliseconds;

// Far beyond a wake-up, so a serve that is due has come by then on a loaded machine too.
constexpr milliseconds kServeLimit{2000};
// How long a test watches for a serve that must not come.
constexpr milliseconds kQuietWatch{100};

// A handle's place at the reactor: an eventfd that the test makes readable, and the serves it got.
class Watched : public ReadReactor::Client {
public:
    Watched() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Watched() override {
        ReadReactor::instance().disarm(fd_);
        close(fd_);
    }

    void serveReads(bool) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++serves_;
        served_.notify_all();
    }

    int fd() const { return fd_; }
    void makeReadable() {
        const std::uint64_t one = 1;
        ASSERT_EQ(write(fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    // The serves counted so far, after waiting at most limit for at least wanted of them.
    int servesWithin(int wanted, milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        served_.wait_for(lock, limit, [this, wanted] { return serves_ >= wanted; });
        return serves_;
    }

private:
    int fd_;
    std::mutex mutex_;
    std::condition_variable served_;
    int serves_ = 0;
};

TEST(ReadReactorTest, AnArmedFdThatBecomesReadableIsServedOnce) {
    auto watched = std::make_shared<Watched>();
    ReadReactor::instance().arm(watched->fd(), watched);
    EXPECT_EQ(watched->servesWithin(1, kQuietWatch), 0) << "served before anything was readable";
    watched->makeReadable();
    EXPECT_EQ(watched->servesWithin(1, kServeLimit), 1);
    // Still readable, but one arm asks for one serve.
    EXPECT_EQ(watched->servesWithin(2, kQuietWatch), 1);
    ReadReactor::instance().arm(watched->fd(), watched);
    EXPECT_EQ(watched->servesWithin(2, kServeLimit), 2) << "arming again serves what is still readable";
}

TEST(ReadReactorTest, ArmingTwiceBeforeTheServeAsksForOne) {
    auto watched = std::make_shared<Watched>();
    ReadReactor::instance().arm(watched->fd(), watched);
    ReadReactor::instance().arm(watched->fd(), watched);
    watched->makeReadable();
    EXPECT_EQ(watched->servesWithin(1, kServeLimit), 1);
    EXPECT_EQ(watched->servesWithin(2, kQuietWatch), 1);
}

enum class TakeBack { Suspend, Disarm };

struct TakeBackRow {
    const char* name;
    TakeBack way;
};

const TakeBackRow kTakeBackRows[] = {{"Suspend", TakeBack::Suspend}, {"Disarm", TakeBack::Disarm}};

class TakenBackTest : public ::testing::TestWithParam<TakeBackRow> {};

TEST_P(TakenBackTest, EndsInNoServe) {
    auto watched = std::make_shared<Watched>();
    ReadReactor::instance().arm(watched->fd(), watched);
    if (GetParam().way == TakeBack::Suspend) {
        ReadReactor::instance().suspend(watched->fd());
    } else {
        ReadReactor::instance().disarm(watched->fd());
    }
    watched->makeReadable();
    EXPECT_EQ(watched->servesWithin(1, kQuietWatch), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, TakenBackTest, ::testing::ValuesIn(kTakeBackRows),
                         [](const ::testing::TestParamInfo<TakeBackRow>& info) { return info.param.name; });

TEST(ReadReactorTest, AClientThatIsGoneIsNotServed) {
    auto watched = std::make_shared<Watched>();
    const int fd = dup(watched->fd());
    ASSERT_GE(fd, 0);
    ReadReactor::instance().arm(fd, watched);
    std::weak_ptr<Watched> gone = watched;
    watched.reset();
    EXPECT_TRUE(gone.expired());
    const std::uint64_t one = 1;
    ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    // Nothing to call: the reactor holds its clients weakly. Its thread goes on serving others.
    auto other = std::make_shared<Watched>();
    ReadReactor::instance().arm(other->fd(), other);
    other->makeReadable();
    EXPECT_EQ(other->servesWithin(1, kServeLimit), 1);
    ReadReactor::instance().disarm(fd);
    close(fd);
}

}  // namespace
}  // namespace ndisuio_tests
