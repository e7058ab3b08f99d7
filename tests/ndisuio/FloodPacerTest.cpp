#include "platform/ndisuio/FloodPacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "EthernetFrames.h"
#include "platform/ndisuio/ReceiveRing.h"

namespace ndisuio_tests {
namespace {

using platform::ndisuio::FloodPacer;
using Clock = FloodPacer::Clock;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const std::uint32_t kRingSlots = platform::ndisuio::ReceiveRing::Geometry::forMtu(kVethMtu).frameCount();
const std::uint64_t kFramesPerPause = kRingSlots / FloodPacer::kRingShare;
constexpr std::uint64_t kMostSteps = 1000000;

// Frames arriving evenly at a rate for a while; a rate of zero is silence.
struct Phase {
    double framesPerSecond;
    microseconds lasting;
};

struct PhaseAccount {
    nanoseconds longestDelay{0};  // from a frame's arrival to the reader taking it
    nanoseconds lastPause{0};     // what the pacer said at the phase's last empty ring
};

struct Account {
    std::vector<PhaseAccount> phases;
    std::uint64_t mostGathered = 0;  // frames waiting at one wake-up
    nanoseconds longestPause{0};
};

// A reader that takes every waiting frame at once, then pauses as the pacer says or, outside a flood, wakes with
// the next frame as poll would.
class ReaderModel {
public:
    explicit ReaderModel(std::vector<Phase> phases) : phases_(std::move(phases)) {
        double at = 0;
        for (const Phase& phase : phases_) {
            starts_.push_back(at);
            firstFrames_.push_back(total_);
            total_ += static_cast<std::uint64_t>(phase.framesPerSecond * seconds(phase.lasting));
            at += seconds(phase.lasting);
        }
        end_ = at;
        pacer_.reset(kRingSlots, origin_);
    }

    Account run() {
        Account account;
        account.phases.resize(phases_.size());
        double now = 0;
        std::uint64_t taken = 0;
        for (std::uint64_t step = 0; step < kMostSteps && now < end_; ++step) {
            const std::uint64_t waiting = arrivedBy(now) - taken;
            if (waiting > 0) {
                const std::size_t phase = phaseOfFrame(taken);
                PhaseAccount& oldest = account.phases[phase];
                oldest.longestDelay = std::max(oldest.longestDelay, toNs(now - arrivalOf(taken)));
            }
            account.mostGathered = std::max(account.mostGathered, waiting);
            for (std::uint64_t i = 0; i < waiting; ++i) pacer_.delivered();
            taken += waiting;
            pacer_.ringEmpty(origin_ + toNs(now));
            const nanoseconds pause = pacer_.pause();
            account.phases[phaseAt(now)].lastPause = pause;
            account.longestPause = std::max(account.longestPause, pause);
            now = pause.count() > 0 ? now + std::chrono::duration<double>(pause).count()
                                    : (taken < total_ ? std::max(now, arrivalOf(taken)) : end_);
        }
        return account;
    }

private:
    static double seconds(microseconds length) { return std::chrono::duration<double>(length).count(); }
    static nanoseconds toNs(double secondsFromOrigin) {
        return nanoseconds(static_cast<std::int64_t>(std::llround(secondsFromOrigin * 1e9)));
    }

    std::size_t phaseAt(double at) const {
        std::size_t phase = 0;
        while (phase + 1 < phases_.size() && starts_[phase + 1] <= at) ++phase;
        return phase;
    }

    std::size_t phaseOfFrame(std::uint64_t frame) const {
        std::size_t phase = 0;
        while (phase + 1 < phases_.size() && firstFrames_[phase + 1] <= frame) ++phase;
        return phase;
    }

    // Frame n (from 0) of a phase arrives at (n + 1) / rate after the phase began.
    double arrivalOf(std::uint64_t frame) const {
        const std::size_t phase = phaseOfFrame(frame);
        return starts_[phase] + static_cast<double>(frame - firstFrames_[phase] + 1) / phases_[phase].framesPerSecond;
    }

    std::uint64_t arrivedBy(double at) const {
        const std::size_t phase = phaseAt(at);
        const std::uint64_t inPhase = static_cast<std::uint64_t>(
            std::floor(std::max(0.0, at - starts_[phase]) * phases_[phase].framesPerSecond + 1e-9));
        const std::uint64_t phaseFrames = (phase + 1 < phases_.size() ? firstFrames_[phase + 1] : total_) - firstFrames_[phase];
        return firstFrames_[phase] + std::min(inPhase, phaseFrames);
    }

    std::vector<Phase> phases_;
    std::vector<double> starts_;
    std::vector<std::uint64_t> firstFrames_;
    std::uint64_t total_ = 0;
    double end_ = 0;
    const Clock::time_point origin_ = Clock::now();
    FloodPacer pacer_;
};

std::int64_t ns(nanoseconds length) { return length.count(); }

nanoseconds fillTime(double framesPerSecond, std::uint64_t frames) {
    return duration_cast<nanoseconds>(std::chrono::duration<double>(static_cast<double>(frames) / framesPerSecond));
}

struct SteadyRow {
    const char* name;
    double framesPerSecond;
    nanoseconds settledPause;
};

class SteadyTrafficTest : public ::testing::TestWithParam<SteadyRow> {};

TEST_P(SteadyTrafficTest, PauseSettlesWhereAThirdOfTheRingFills) {
    const SteadyRow& row = GetParam();
    const Account account = ReaderModel({{row.framesPerSecond, milliseconds(200)}}).run();
    const double settled = static_cast<double>(account.phases[0].lastPause.count());
    EXPECT_NEAR(static_cast<double>(row.settledPause.count()), settled, 0.02 * static_cast<double>(row.settledPause.count()) + 1000);
    EXPECT_LE(account.mostGathered, kFramesPerPause + kFramesPerPause / 50 + 1);
}

const SteadyRow kSteadyRows[] = {
    {"EchoEveryMillisecond", 1000, nanoseconds(0)},
    {"HalfTheFloodRate", 50000, nanoseconds(0)},
    {"JustAboveTheFloodRateIsCapped", 110000, FloodPacer::kLongestPause},
    {"Flood316k", 316000, fillTime(316000, kFramesPerPause)},
    {"Flood2M", 2000000, fillTime(2000000, kFramesPerPause)},
};
INSTANTIATE_TEST_SUITE_P(Rates, SteadyTrafficTest, ::testing::ValuesIn(kSteadyRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FloodPacerTest, RateThatDoublesWithinAPauseLeavesAThirdOfTheRingFree) {
    const Account account = ReaderModel({{316000, milliseconds(100)}, {632000, milliseconds(100)}}).run();
    EXPECT_LE(account.mostGathered, kRingSlots - kRingSlots / 3);
}

TEST(FloodPacerTest, FrameAfterAFloodIsTakenAtOnce) {
    const Account account = ReaderModel({{316000, milliseconds(100)}, {100, milliseconds(100)}}).run();
    ASSERT_GT(account.phases[0].lastPause.count(), 0) << "the flood was not seen";
    EXPECT_EQ(0, account.phases[1].lastPause.count());
    // Only the first frame of the quiet may still meet the flood's last pause and the span it takes to judge.
    EXPECT_LE(ns(account.phases[1].longestDelay), ns(FloodPacer::kLongestPause + FloodPacer::kFloodSpan));
}

// A pause is at most as long as the flood had lasted when it began, so it ends within twice the burst.
TEST(FloodPacerTest, BurstGetsPausesNoLongerThanItLasted) {
    constexpr microseconds kBurst{500};
    const Account account =
        ReaderModel({{0, milliseconds(10)}, {316000, kBurst}, {1000, milliseconds(20)}}).run();
    ASSERT_GT(account.longestPause.count(), 0) << "the burst was not seen";
    EXPECT_LE(ns(account.longestPause), ns(2 * kBurst));
    EXPECT_EQ(0, account.phases[2].lastPause.count());
    EXPECT_LE(ns(account.phases[2].longestDelay), ns(2 * kBurst + FloodPacer::kFloodSpan));
}

TEST(FloodPacerTest, ResetForgetsAFlood) {
    FloodPacer pacer;
    const Clock::time_point start = Clock::now();
    pacer.reset(kRingSlots, start);
    Clock::time_point now = start;
    for (int window = 0; window < 8; ++window) {
        for (std::uint32_t i = 0; i < FloodPacer::kFloodWindow; ++i) pacer.delivered();
        now += microseconds(10);
        pacer.ringEmpty(now);
    }
    ASSERT_GT(pacer.pause().count(), 0);
    pacer.reset(kRingSlots, now);
    EXPECT_EQ(0, pacer.pause().count());
}

}  // namespace
}  // namespace ndisuio_tests
