#include "platform/ndisuio/ReadReactor.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace ndisuio_tests {
namespace {

using platform::ndisuio::ReadReactor;
using std::chrono::milliseconds;

constexpr milliseconds kShortPause{2};
constexpr milliseconds kLongPause{3000};
// Far beyond a short pause, so a serve that is due has come by then on a loaded machine too.
constexpr milliseconds kServeLimit{1000};
// How long a test watches for a serve that must not come.
constexpr milliseconds kQuietWatch{100};

// A handle's place at the reactor: an fd that never becomes readable (so only a pause can end in a serve), and the
// serves it got.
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
    bool servedWithin(milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return served_.wait_for(lock, limit, [this] { return serves_ > 0; });
    }

private:
    int fd_;
    std::mutex mutex_;
    std::condition_variable served_;
    int serves_ = 0;
};

TEST(ReadReactorTest, PauseEndsInAServeThoughNothingIsReadable) {
    const auto watched = std::make_shared<Watched>();
    ReadReactor::instance().later(watched->fd(), watched, kShortPause);
    EXPECT_TRUE(watched->servedWithin(kServeLimit));
}

TEST(ReadReactorTest, ShorterPauseAfterALongerOneEndsFirst) {
    const auto patient = std::make_shared<Watched>();
    const auto hurried = std::make_shared<Watched>();
    ReadReactor::instance().later(patient->fd(), patient, kLongPause);
    ReadReactor::instance().later(hurried->fd(), hurried, kShortPause);
    EXPECT_TRUE(hurried->servedWithin(kServeLimit)) << "the timer still waited for the longer pause";
    EXPECT_FALSE(patient->servedWithin(milliseconds(0)));
}

struct TakenBackRow {
    const char* name;
    void (*takeBack)(int fd);
};

class PauseTakenBackTest : public ::testing::TestWithParam<TakenBackRow> {};

TEST_P(PauseTakenBackTest, EndsInNoServe) {
    const auto watched = std::make_shared<Watched>();
    const auto other = std::make_shared<Watched>();
    ReadReactor::instance().later(watched->fd(), watched, kShortPause);
    ReadReactor::instance().later(other->fd(), other, kShortPause);
    GetParam().takeBack(watched->fd());
    EXPECT_FALSE(watched->servedWithin(kQuietWatch));
    EXPECT_TRUE(other->servedWithin(kServeLimit)) << "taking one pause back stopped another's";
}

const TakenBackRow kTakenBackRows[] = {
    {"Suspended", [](int fd) { ReadReactor::instance().suspend(fd); }},
    {"Disarmed", [](int fd) { ReadReactor::instance().disarm(fd); }},
};
INSTANTIATE_TEST_SUITE_P(Ways, PauseTakenBackTest, ::testing::ValuesIn(kTakenBackRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The sweep serves a read that no waiter came for, and only while its handle is open.
struct SweepRow {
    const char* name;
    void (*afterAsking)(int fd);
    bool served;
};

class SweepTest : public ::testing::TestWithParam<SweepRow> {};

TEST_P(SweepTest, ServesWhatWasAskedFor) {
    const auto watched = std::make_shared<Watched>();
    ReadReactor::instance().sweepLater(watched->fd(), watched);
    GetParam().afterAsking(watched->fd());
    const milliseconds watch = GetParam().served ? kServeLimit : ReadReactor::kSweepInterval + kQuietWatch;
    EXPECT_EQ(GetParam().served, watched->servedWithin(ReadReactor::kSweepInterval + watch));
}

const SweepRow kSweepRows[] = {
    {"Alone", [](int) {}, true},
    {"ThoughSuspended", [](int fd) { ReadReactor::instance().suspend(fd); }, true},
    {"NotOnceDisarmed", [](int fd) { ReadReactor::instance().disarm(fd); }, false},
};
INSTANTIATE_TEST_SUITE_P(Ways, SweepTest, ::testing::ValuesIn(kSweepRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadReactorTest, SweepsGoOnForLaterAsksAfterAnEmptySweep) {
    const auto first = std::make_shared<Watched>();
    ReadReactor::instance().sweepLater(first->fd(), first);
    ASSERT_TRUE(first->servedWithin(ReadReactor::kSweepInterval + kServeLimit));
    // Past a sweep that found nothing to do, which stops the sweep's timer.
    std::this_thread::sleep_for(2 * ReadReactor::kSweepInterval);
    const auto second = std::make_shared<Watched>();
    ReadReactor::instance().sweepLater(second->fd(), second);
    EXPECT_TRUE(second->servedWithin(ReadReactor::kSweepInterval + kServeLimit)) << "the stopped sweep never restarted";
}

}  // namespace
}  // namespace ndisuio_tests
