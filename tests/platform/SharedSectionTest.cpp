#include <fcntl.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MachineChild.h"
#include "TempDir.h"
#include "ScopedMachine.h"
#include "platform/internal/SharedSection.h"
#include "platform/Win32.h"
#include "TableRows.h"

namespace platform_testing {
namespace {

class SharedSectionTest : public ::testing::Test {
protected:
    ScopedMachine machine;
};

// A word in a file that children map and spin on, so that all of them start in the same instant.
class Gate {
public:
    explicit Gate(const std::string& path) : path_(path) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0 && ftruncate(fd, sizeof(LONG)) == 0) {
            void* page = mmap(nullptr, sizeof(LONG), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (page != MAP_FAILED) word_ = static_cast<volatile LONG*>(page);
        }
        if (fd >= 0) close(fd);
    }
    ~Gate() {
        if (word_) munmap(const_cast<LONG*>(word_), sizeof(LONG));
    }
    bool ok() const { return word_ != nullptr; }
    const std::string& path() const { return path_; }
    void raise(LONG phase) { __atomic_store_n(word_, phase, __ATOMIC_RELEASE); }

private:
    std::string path_;
    volatile LONG* word_ = nullptr;
};

TEST_F(SharedSectionTest, FirstProcessStartsAtZero) {
    volatile LONG* value = platform::SharedSectionValue();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 0);
    EXPECT_EQ(platform::SharedSectionValue(), value) << "one mapping per process";
}

TEST_F(SharedSectionTest, ChangesAreSeenByEveryProcess) {
    MachineChild other;
    ASSERT_EQ(other.ask("count-add 7"), "7");
    volatile LONG* value = platform::SharedSectionValue();
    EXPECT_EQ(*value, 7);
    EXPECT_EQ(InterlockedIncrement(value), 8);
    EXPECT_EQ(other.ask("count-read"), "8");
}

TEST_F(SharedSectionTest, ValueOutlivesAProcessWhileAnotherHasItMapped) {
    MachineChild first;
    MachineChild second;
    ASSERT_EQ(first.ask("count-add 5"), "5");
    ASSERT_EQ(second.ask("count-read"), "5");
    first.kill();
    MachineChild third;
    EXPECT_EQ(third.ask("count-read"), "5");
}

TEST_F(SharedSectionTest, FirstProcessAfterAllOthersAreGoneStartsAtZeroAgain) {
    MachineChild killed;
    MachineChild finished;
    ASSERT_EQ(killed.ask("count-add 5"), "5");
    ASSERT_EQ(finished.ask("count-add 2"), "7");
    killed.kill();
    EXPECT_EQ(finished.finish(), 0);
    MachineChild next;
    EXPECT_EQ(next.ask("count-read"), "0");
    EXPECT_EQ(next.ask("count-add 1"), "1");
}

// Every process adds 10000 at once, then takes 10000 away at once; one lost update shows in the totals.
TEST_F(SharedSectionTest, SixteenProcessesAddingAndSubtractingAtOnceLoseNothing) {
    constexpr int kProcesses = 16;
    constexpr int kTimes = 10000;
    constexpr LONG kAddPhase = 1;
    constexpr LONG kSubtractPhase = 2;
    Gate gate(machine.root() + "-gate");
    ASSERT_TRUE(gate.ok());
    volatile LONG* value = platform::SharedSectionValue();
    std::vector<std::unique_ptr<MachineChild>> children;
    for (int i = 0; i < kProcesses; ++i) children.push_back(std::make_unique<MachineChild>());

    const struct {
        LONG phase;
        const char* direction;
        LONG expected;
    } phases[] = {{kAddPhase, "up", kProcesses * kTimes}, {kSubtractPhase, "down", 0}};
    for (const auto& phase : phases) {
        for (auto& child : children) {
            ASSERT_EQ(child->ask("hammer " + gate.path() + " " + std::to_string(phase.phase) + " " +
                                 std::to_string(kTimes) + " " + phase.direction),
                      "armed");
        }
        gate.raise(phase.phase);
        for (auto& child : children) ASSERT_EQ(child->answer(), "done");
        EXPECT_EQ(*value, phase.expected) << phase.direction;
    }
    unlink(gate.path().c_str());
}

// A place is a lock that the kernel drops with its process: counted while its holder lives, gone when it is killed,
// however long other processes keep the section mapped.
TEST_F(SharedSectionTest, PlacesOfAKilledProcessAreGivenBackWhileOthersHaveTheSectionMapped) {
    MachineChild killed;
    MachineChild living;
    ASSERT_EQ(killed.ask("place-take"), "0");
    ASSERT_NE(killed.ask("place-take"), "0");
    ASSERT_EQ(living.ask("place-take"), "2");
    const int mine = platform::SectionPlaces::take();
    ASSERT_EQ(mine, 3);
    EXPECT_EQ(platform::SectionPlaces::living(), 4);
    killed.kill();
    EXPECT_EQ(platform::SectionPlaces::living(), 2);
    EXPECT_EQ(living.ask("places"), "2");
    EXPECT_EQ(platform::SectionPlaces::take(), 0) << "a freed place is taken again";
    platform::SectionPlaces::give(mine);
    platform::SectionPlaces::give(0);
    EXPECT_EQ(living.ask("places"), "1");
}

std::string sectionFile(const ScopedMachine& machine) { return machine.root() + "/shared/section"; }

void overwrite(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// A section cut short or overwritten while a process has it mapped: the mapped process is told at its next look
// (no SIGBUS), the next process refuses it, and neither carries on with a count of its own.
struct Damage {
    const char* name;
    std::string bytes;
};

void PrintTo(const Damage& row, std::ostream* out) { table_rows::printName(row, out); }

class DamagedSectionTest : public SharedSectionTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedSectionTest, IsRefusedByTheNextProcessAndByTheOneThatMapsIt) {
    MachineChild mapper;
    ASSERT_EQ(mapper.ask("count-add 3"), "3");
    overwrite(sectionFile(machine), GetParam().bytes);
    MachineChild next;
    EXPECT_EQ(next.ask("count-read"), "error 13");
    EXPECT_EQ(mapper.ask("count-read"), "error 13") << "the mapper must not touch what is no longer there";
    EXPECT_EQ(mapper.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedSectionTest,
                         ::testing::Values(Damage{"Empty", ""}, Damage{"CutToAHeader", std::string(12, '\0')},
                                           Damage{"GarbageOfTheRightSize", std::string(4096, '\xab')},
                                           Damage{"LongerThanAPage", std::string(8192, '\0')}),
                         [](const ::testing::TestParamInfo<Damage>& row) { return std::string(row.param.name); });

TEST_F(SharedSectionTest, ADirectoryInPlaceOfTheSectionIsRefused) {
    ASSERT_EQ(::mkdir(machine.root().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((machine.root() + "/shared").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(sectionFile(machine).c_str(), 0700), 0);
    SetLastError(0);
    EXPECT_EQ(platform::SharedSectionValue(), nullptr);
    EXPECT_NE(GetLastError(), 0u);
}

TEST_F(SharedSectionTest, ALinkInPlaceOfTheSectionIsNotFollowed) {
    testing_support::TempDir outside("duzaviv-outside");
    const std::string target = outside.file("target");
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(::mkdir(machine.root().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((machine.root() + "/shared").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), sectionFile(machine).c_str()), 0);
    EXPECT_EQ(platform::SharedSectionValue(), nullptr);
    std::ifstream kept(target);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
}

TEST(InterlockedTest, OperationsReturnTheirDocumentedValues) {
    volatile LONG value = 5;
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 10), 5);
    EXPECT_EQ(value, 15);
    EXPECT_EQ(InterlockedExchange(&value, 15), 15);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 14), 15) << "no exchange when the comparand differs";
    EXPECT_EQ(value, 15);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 15), 15);
    EXPECT_EQ(value, 1);
    value = 0x7fffffff;
    EXPECT_EQ(InterlockedIncrement(&value), static_cast<LONG>(0x80000000u)) << "wraps as on Windows";
}

}  // namespace
}  // namespace platform_testing
