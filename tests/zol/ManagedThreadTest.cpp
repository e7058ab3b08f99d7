#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "zol/CopiedResource.h"
#include "zol/ManagedThread.h"
#include "zol/PointerStorage.h"

namespace {

struct Work {
    std::atomic<int> calls{0};
    std::thread::id ranOn;
    std::atomic<bool> release{true};
};

int recordCall(zol::ManagedThread& thread) {
    Work& work = *static_cast<Work*>(thread.getUserData());
    work.ranOn = std::this_thread::get_id();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!work.release && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ++work.calls;
    return 7;
}

TEST(ManagedThread, RunsTheRoutineOnAnotherThreadAndJoinWaitsForIt) {
    Work work;
    zol::ManagedThread thread(&recordCall, &work, true);
    EXPECT_FALSE(thread.join()) << "nothing started yet";
    ASSERT_TRUE(thread.run(nullptr));
    ASSERT_TRUE(thread.join());
    EXPECT_EQ(work.calls, 1);
    EXPECT_NE(work.ranOn, std::this_thread::get_id());
    EXPECT_EQ(thread.getResult(), 7);
}

TEST(ManagedThread, RefusesASecondRunWhileRunningAndRunsAgainAfterJoin) {
    Work work;
    work.release = false;
    zol::ManagedThread thread(&recordCall, &work, true);
    ASSERT_TRUE(thread.run(nullptr));
    EXPECT_FALSE(thread.run(nullptr));
    work.release = true;
    thread.join();
    ASSERT_TRUE(thread.run(nullptr));
    thread.join();
    EXPECT_EQ(work.calls, 2);
}

TEST(ManagedThread, ParkedWorkersAreReusedAndManyRunAtOnce) {
    std::set<std::thread::id> threadsSeen;
    for (int round = 0; round < 20; ++round) {
        Work work;
        zol::ManagedThread thread(&recordCall, &work, true);
        thread.run(nullptr);
        thread.join();
        threadsSeen.insert(work.ranOn);
    }
    EXPECT_LT(threadsSeen.size(), 20u) << "every run created a thread of its own";

    constexpr int kAtOnce = 8;
    Work works[kAtOnce];
    for (Work& work : works) work.release = false;
    std::unique_ptr<zol::ManagedThread> threads[kAtOnce];
    for (int i = 0; i < kAtOnce; ++i) {
        threads[i].reset(new zol::ManagedThread(&recordCall, &works[i], true));
        threads[i]->run(nullptr);
    }
    for (Work& work : works) work.release = true;
    for (auto& thread : threads) thread->join();
    for (Work& work : works) EXPECT_EQ(work.calls, 1);
}

TEST(ManagedThread, DestructorWaitsForARunningRoutine) {
    Work work;
    work.release = false;
    std::thread releaser;
    {
        zol::ManagedThread thread(&recordCall, &work, true);
        thread.run(nullptr);
        releaser = std::thread([&work] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            work.release = true;
        });
    }
    EXPECT_EQ(work.calls, 1);
    releaser.join();
}

TEST(CopiedResource, CopiesThePointerAndNeverDeletes) {
    int resource = 5;
    typedef zol::CopiedResource<zol::PointerStorage<int, 3, 2>> Handle;
    Handle first(&resource);
    Handle second(first);
    Handle third;
    EXPECT_FALSE(third);
    third = second;
    EXPECT_EQ(third.get(), &resource);
    *third = 6;
    EXPECT_EQ(resource, 6);
    {
        Handle temporary(first);
    }
    EXPECT_EQ(first.get(), &resource);
}

}  // namespace
