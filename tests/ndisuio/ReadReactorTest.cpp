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
#include <vector>

#include "TableRows.h"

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
    void takeOver() override {
        std::lock_guard<std::mutex> lock(mutex_);
        lookedAtTimes_.push_back(std::chrono::steady_clock::now());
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
    // The same for the reactor's looks asked by lookLater(), with the times they came.
    std::vector<std::chrono::steady_clock::time_point> looksWithin(std::size_t wanted, milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        served_.wait_for(lock, limit, [this, wanted] { return lookedAtTimes_.size() >= wanted; });
        return lookedAtTimes_;
    }

private:
    int fd_;
    std::mutex mutex_;
    std::condition_variable served_;
    int serves_ = 0;
    std::vector<std::chrono::steady_clock::time_point> lookedAtTimes_;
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
void PrintTo(const TakeBackRow& row, std::ostream* out) { table_rows::printName(row, out); }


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

// A handle whose reads nobody waits for asks for a look: it comes once a moment later, not at once, and once for each
// ask, also when the reactor had been asleep without limit.
TEST(ReadReactorTest, ALookAskedForComesOnceAMomentLater) {
    auto watched = std::make_shared<Watched>();
    for (int ask = 0; ask < 2; ++ask) {
        const auto asked = std::chrono::steady_clock::now();
        ReadReactor::instance().lookLater(watched);
        const auto looks = watched->looksWithin(static_cast<std::size_t>(ask) + 1, kServeLimit);
        ASSERT_EQ(looks.size(), static_cast<std::size_t>(ask) + 1);
        EXPECT_GE(looks.back() - asked, ReadReactor::kLookAgain) << "ask " << ask << " was looked at at once";
        EXPECT_EQ(watched->looksWithin(static_cast<std::size_t>(ask) + 2, kQuietWatch).size(),
                  static_cast<std::size_t>(ask) + 1)
            << "one ask, one look";
    }
    EXPECT_EQ(watched->servesWithin(1, milliseconds(0)), 0) << "a look is no serve";
}

TEST(ReadReactorTest, ALookAskedForByAClientThatIsGoneCallsNothing) {
    auto watched = std::make_shared<Watched>();
    std::weak_ptr<Watched> gone = watched;
    ReadReactor::instance().lookLater(watched);
    watched.reset();
    EXPECT_TRUE(gone.expired());
    auto other = std::make_shared<Watched>();
    ReadReactor::instance().lookLater(other);
    EXPECT_EQ(other->looksWithin(1, kServeLimit).size(), 1u);
}

}  // namespace
}  // namespace ndisuio_tests
