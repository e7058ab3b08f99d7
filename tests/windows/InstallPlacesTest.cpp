#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cwchar>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "ChildModes.h"
#include "duzAviv/internal/InstallCount.h"

// The places behind the install count, as this program's own copy of the library's unit keeps them in this
// program's ".shared" section: every process of this program maps that one section, as every user of the DLL maps
// the DLL's. The holders are this program run again (ChildModes.h), ended in each of the ways a process can end.

// Defined beside the shared section tests.
volatile LONG* sharedSectionStart(HMODULE module);

namespace {

using duzAviv::InstallPlaces;

const DWORD kChildTimeoutMs = 30000;
// More than the places there are: a loop that fills them ends by this count even if take() never failed.
const int kMostPlaces = 10000;

std::wstring uniqueEventName(const wchar_t* role) {
    static LONG made = 0;
    return std::wstring(L"DuzAvivTest.") + role + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
           std::to_wstring(InterlockedIncrement(&made));
}

// A holder process: started holding its places (or failing), ended by the test one way or another.
class Holder {
public:
    enum class End { Killed, ExitsWithoutGiving, GivesBack, Stays };

    Holder(int places, End end)
        : end_(end), readyName_(uniqueEventName(L"Ready")), releaseName_(uniqueEventName(L"Release")) {
        ready_ = CreateEventW(nullptr, TRUE, FALSE, readyName_.c_str());
        release_ = CreateEventW(nullptr, TRUE, FALSE, releaseName_.c_str());
        const std::wstring self = child_modes::selfPath();
        std::wstring commandLine = L"\"" + self + L"\" " + child_modes::kHoldInstallPlaces + L" " +
                                   std::to_wstring(places) + L" " + readyName_ + L" " + releaseName_ + L" " +
                                   (end == End::GivesBack || end == End::Stays ? L"1" : L"0");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (ready_ == nullptr || release_ == nullptr || self.empty() ||
            !CreateProcessW(self.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process_))
            return;
        HANDLE either[] = {ready_, process_.hProcess};
        started_ = WaitForMultipleObjects(2, either, FALSE, kChildTimeoutMs) == WAIT_OBJECT_0;
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() {
        if (process_.hProcess != nullptr) {
            if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 1);
            WaitForSingleObject(process_.hProcess, kChildTimeoutMs);
            CloseHandle(process_.hThread);
            CloseHandle(process_.hProcess);
        }
        if (ready_ != nullptr) CloseHandle(ready_);
        if (release_ != nullptr) CloseHandle(release_);
    }

    bool started() const { return started_; }
    End end() const { return end_; }

    // Ends the holder as its row says, or as one that stays would at last; true once the process has gone.
    bool finish(End how) {
        if (how == End::Killed) TerminateProcess(process_.hProcess, 1);
        else SetEvent(release_);
        return WaitForSingleObject(process_.hProcess, kChildTimeoutMs) == WAIT_OBJECT_0;
    }
    DWORD exitCode() const {
        DWORD code = child_modes::kChildFailed;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

private:
    End end_;
    std::wstring readyName_;
    std::wstring releaseName_;
    HANDLE ready_ = nullptr;
    HANDLE release_ = nullptr;
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

struct HolderRole {
    int places;
    Holder::End end;
};

struct EndRow {
    const char* name;
    std::vector<HolderRole> holders;
};

const EndRow kEndRows[] = {
    {"a holder killed", {{1, Holder::End::Killed}}},
    {"a holder of several places killed", {{3, Holder::End::Killed}}},
    {"a holder that exits without giving its place", {{1, Holder::End::ExitsWithoutGiving}}},
    {"a holder that gives its places back", {{2, Holder::End::GivesBack}}},
    {"a holder killed beside one that stays", {{2, Holder::End::Killed}, {1, Holder::End::Stays}}},
    {"two holders killed, one that stays",
     {{1, Holder::End::Killed}, {1, Holder::End::Stays}, {2, Holder::End::Killed}}},
};

int placesOf(const std::vector<HolderRole>& roles, bool stayingOnly) {
    return std::accumulate(roles.begin(), roles.end(), 0, [&](int sum, const HolderRole& role) {
        return sum + (!stayingOnly || role.end == Holder::End::Stays ? role.places : 0);
    });
}

class InstallPlacesTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (int place : places_) InstallPlaces::give(place);
        InstallPlaces::reconcile();
    }
    int take() {
        const int place = InstallPlaces::take();
        if (place >= 0) places_.push_back(place);
        return place;
    }

    std::vector<int> places_;
};

TEST_F(InstallPlacesTest, CountIsTheSectionsFirstWord) {
    EXPECT_EQ(duzAviv::installCount(), sharedSectionStart(GetModuleHandleW(nullptr)));
}

// This process stands for the last living user: the count set from living holders after the others end holds it
// alone, so its close would be the one that removes the driver.
TEST_F(InstallPlacesTest, PlacesOfEndedHoldersAreGivenBack) {
    for (const EndRow& row : kEndRows) {
        SCOPED_TRACE(row.name);
        ASSERT_GE(take(), 0);
        std::vector<std::unique_ptr<Holder>> holders;
        for (const HolderRole& role : row.holders) {
            holders.push_back(std::make_unique<Holder>(role.places, role.end));
            ASSERT_TRUE(holders.back()->started());
        }
        const LONG all = 1 + placesOf(row.holders, false);
        EXPECT_EQ(InstallPlaces::living(), all);
        EXPECT_EQ(InstallPlaces::reconcile(), all);
        EXPECT_EQ(*duzAviv::installCount(), all);

        for (const auto& holder : holders) {
            if (holder->end() != Holder::End::Stays) {
                ASSERT_TRUE(holder->finish(holder->end()));
            }
        }
        const LONG remaining = 1 + placesOf(row.holders, true);
        EXPECT_EQ(InstallPlaces::living(), remaining);
        EXPECT_EQ(InstallPlaces::reconcile(), remaining);
        EXPECT_EQ(*duzAviv::installCount(), remaining);

        for (const auto& holder : holders) {
            if (holder->end() == Holder::End::Stays) {
                ASSERT_TRUE(holder->finish(Holder::End::GivesBack));
            }
            if (holder->end() != Holder::End::Killed) {
                EXPECT_EQ(holder->exitCode(), 0u);
            }
        }
        EXPECT_EQ(InstallPlaces::reconcile(), 1);
        InstallPlaces::give(places_.back());
        places_.pop_back();
        EXPECT_EQ(InstallPlaces::reconcile(), 0);
    }
}

// With every place taken, the one a killed holder kept is found free again; no other one could be.
TEST_F(InstallPlacesTest, FullTableTakesBackTheKilledHoldersPlace) {
    int taken = 0;
    while (taken < kMostPlaces && take() >= 0) ++taken;
    ASSERT_LT(taken, kMostPlaces);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES));
    EXPECT_EQ(InstallPlaces::living(), taken);

    InstallPlaces::give(places_.back());
    places_.pop_back();
    Holder holder(1, Holder::End::Killed);
    ASSERT_TRUE(holder.started());
    EXPECT_LT(take(), 0) << "the table had a free place beside the holder's";
    ASSERT_TRUE(holder.finish(Holder::End::Killed));
    EXPECT_GE(take(), 0);
    EXPECT_EQ(InstallPlaces::living(), taken);
}

TEST_F(InstallPlacesTest, GivingAPlaceNotHeldChangesNothing) {
    const int place = take();
    ASSERT_GE(place, 0);
    InstallPlaces::give(place + 1);
    InstallPlaces::give(-1);
    InstallPlaces::give(kMostPlaces);
    EXPECT_EQ(InstallPlaces::living(), 1);
    InstallPlaces::give(place);
    EXPECT_EQ(InstallPlaces::living(), 0);
    InstallPlaces::give(place);
    EXPECT_EQ(InstallPlaces::living(), 0);
    places_.clear();
}

}  // namespace

int holdInstallPlaces(int argc, wchar_t** argv) {
    if (argc != 6) return child_modes::kChildFailed;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[4]);
    if (ready == nullptr || release == nullptr) return child_modes::kChildFailed;
    std::vector<int> places;
    for (int count = std::stoi(argv[2]); count > 0; --count) {
        const int place = InstallPlaces::take();
        if (place < 0) return child_modes::kChildFailed;
        places.push_back(place);
    }
    SetEvent(ready);
    if (WaitForSingleObject(release, kChildTimeoutMs) != WAIT_OBJECT_0) return child_modes::kChildFailed;
    if (std::wcscmp(argv[5], L"1") == 0) {
        for (int place : places) InstallPlaces::give(place);
    }
    return 0;
}
