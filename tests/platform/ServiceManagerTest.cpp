#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MachineChild.h"
#include "ScopedMachine.h"
#include "platform/Win32.h"
#include "platform/internal/Clock.h"
#include "platform/testing/VirtualClock.h"
#include "platform/internal/ServiceDatabase.h"
#include "platform/internal/WindowsPath.h"
#include "TableRows.h"

namespace platform_testing {
namespace {

constexpr DWORD kPoison = 0xdeadbeef;
constexpr unsigned char kPoisonByte = 0x55;
const std::u16string kService = u"ZolrNdisuio";
const std::u16string kImage = u"C:\\Windows\\System32\\drivers\\ZolrNdisuio.sys";
constexpr const char* kImageOnDriveC = "Windows/System32/drivers/ZolrNdisuio.sys";

// A service-manager handle closed at the end of the scope.
class ScHandle {
public:
    explicit ScHandle(SC_HANDLE handle = nullptr) : handle_(handle), error_(GetLastError()) {}
    ~ScHandle() { reset(); }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE get() const { return handle_; }
    // The last error right after the call that made the handle.
    DWORD error() const { return error_; }
    void reset() {
        if (handle_) CloseServiceHandle(handle_);
        handle_ = nullptr;
    }

private:
    SC_HANDLE handle_;
    DWORD error_;
};

// The helpers are public so that the rows of the tables below can use them.
class ServiceManagerTest : public ::testing::Test {
public:
    void SetUp() override {
        SetLastError(kPoison);
        manager_.reset(new ScHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)));
        ASSERT_NE(manager(), nullptr);
    }

    SC_HANDLE manager() const { return manager_->get(); }

    void placeImage(const std::string& onDriveC = kImageOnDriveC) {
        ASSERT_FALSE(platform::WindowsPath::driveC().empty());
        writeFile(machine.driveC() + "/" + onDriveC, "driver image");
    }

    void behave(const std::string& settings) {
        writeFile(platform::ServiceDatabase::behaviourFile(kService), settings);
    }

    SC_HANDLE create(const std::u16string& imagePath = kImage, DWORD startType = SERVICE_DEMAND_START,
                     const std::u16string& name = kService) {
        SetLastError(kPoison);
        return CreateServiceW(manager(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                              startType, SERVICE_ERROR_NORMAL, imagePath.c_str(), nullptr, nullptr, nullptr, nullptr,
                              nullptr);
    }

    SC_HANDLE open(DWORD access = SERVICE_ALL_ACCESS, const char* name = "ZolrNdisuio") {
        SetLastError(kPoison);
        return OpenServiceA(manager(), name, access);
    }

    // A status read that must succeed.
    SERVICE_STATUS_PROCESS query(SC_HANDLE service) {
        SERVICE_STATUS_PROCESS status;
        std::memset(&status, kPoisonByte, sizeof status);
        DWORD needed = 0;
        EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                         sizeof status, &needed))
            << GetLastError();
        return status;
    }

    ScopedMachine machine;

private:
    std::unique_ptr<ScHandle> manager_;
};

// A call that must fail, run by one row of the table: its last error, or ERROR_SUCCESS when it did not fail.
DWORD failure(BOOL succeeded) { return succeeded ? ERROR_SUCCESS : GetLastError(); }
DWORD failure(SC_HANDLE made) {
    const DWORD error = made ? ERROR_SUCCESS : GetLastError();
    if (made) CloseServiceHandle(made);
    return error;
}

BOOL stop(SC_HANDLE service) {
    SERVICE_STATUS status{};
    SetLastError(kPoison);
    return ControlService(service, SERVICE_CONTROL_STOP, &status);
}

BOOL start(SC_HANDLE service) {
    SetLastError(kPoison);
    return StartServiceW(service, 0, nullptr);
}

struct ErrorRow {
    const char* name;
    std::function<DWORD(ServiceManagerTest&)> failingCall;
    DWORD error;
};

const ErrorRow kErrors[] = {
    {"OpenMissingService", [](ServiceManagerTest& t) { return failure(t.open()); }, ERROR_SERVICE_DOES_NOT_EXIST},
    {"StartRunningService",
     [](ServiceManagerTest& t) {
         t.placeImage();
         ScHandle service(t.create());
         start(service.get());
         return failure(start(service.get()));
     },
     ERROR_SERVICE_ALREADY_RUNNING},
    {"StopStoppedService",
     [](ServiceManagerTest& t) {
         ScHandle service(t.create());
         return failure(stop(service.get()));
     },
     ERROR_SERVICE_NOT_ACTIVE},
    {"StartWithoutImage",
     [](ServiceManagerTest& t) {
         ScHandle service(t.create());
         return failure(start(service.get()));
     },
     ERROR_FILE_NOT_FOUND},
    {"StartWithImageFolderMissing",
     [](ServiceManagerTest& t) {
         ScHandle service(t.create(u"C:\\Windows\\System32\\missing\\ZolrNdisuio.sys"));
         return failure(start(service.get()));
     },
     ERROR_PATH_NOT_FOUND},
    {"StartDisabledService",
     [](ServiceManagerTest& t) {
         t.placeImage();
         ScHandle service(t.create(kImage, SERVICE_DISABLED));
         return failure(start(service.get()));
     },
     ERROR_SERVICE_DISABLED},
    {"StartWhoseDriverFailsToLoad",
     [](ServiceManagerTest& t) {
         t.placeImage();
         t.behave("start-outcome stopped\n");
         ScHandle service(t.create());
         return failure(start(service.get()));
     },
     ERROR_GEN_FAILURE},
    {"StartWithMalformedBehaviour",
     [](ServiceManagerTest& t) {
         t.placeImage();
         t.behave("start-pending soon\n");
         ScHandle service(t.create());
         return failure(start(service.get()));
     },
     ERROR_INVALID_DATA},
    {"StartWithoutStartRight",
     [](ServiceManagerTest& t) {
         t.placeImage();
         ScHandle created(t.create());
         ScHandle service(t.open(SERVICE_QUERY_STATUS | SERVICE_STOP));
         return failure(start(service.get()));
     },
     ERROR_ACCESS_DENIED},
    {"StopWithoutStopRight",
     [](ServiceManagerTest& t) {
         t.placeImage();
         ScHandle created(t.create());
         start(created.get());
         ScHandle service(t.open(SERVICE_QUERY_STATUS | SERVICE_START));
         return failure(stop(service.get()));
     },
     ERROR_ACCESS_DENIED},
    {"StopRefusedByTheDriver",
     [](ServiceManagerTest& t) {
         t.placeImage();
         t.behave("stop-control refuse\n");
         ScHandle service(t.create());
         start(service.get());
         return failure(stop(service.get()));
     },
     ERROR_INVALID_SERVICE_CONTROL},
    {"StopWhileStartPending",
     [](ServiceManagerTest& t) {
         t.placeImage();
         t.behave("start-pending forever\n");
         ScHandle service(t.create());
         start(service.get());
         return failure(stop(service.get()));
     },
     ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
    {"PauseADriver",
     [](ServiceManagerTest& t) {
         t.placeImage();
         ScHandle service(t.create());
         start(service.get());
         SERVICE_STATUS status{};
         return failure(ControlService(service.get(), SERVICE_CONTROL_PAUSE, &status));
     },
     ERROR_INVALID_SERVICE_CONTROL},
    {"QueryWithTooSmallBuffer",
     [](ServiceManagerTest& t) {
         ScHandle service(t.create());
         SERVICE_STATUS_PROCESS status{};
         DWORD needed = 0;
         return failure(QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                             sizeof status - 1, &needed));
     },
     ERROR_INSUFFICIENT_BUFFER},
    {"QueryAtUnknownLevel",
     [](ServiceManagerTest& t) {
         ScHandle service(t.create());
         SERVICE_STATUS_PROCESS status{};
         DWORD needed = 0;
         return failure(QueryServiceStatusEx(service.get(), static_cast<SC_STATUS_TYPE>(1),
                                             reinterpret_cast<LPBYTE>(&status), sizeof status, &needed));
     },
     ERROR_INVALID_LEVEL},
    {"QueryWithoutQueryRight",
     [](ServiceManagerTest& t) {
         ScHandle created(t.create());
         ScHandle service(t.open(SERVICE_START));
         SERVICE_STATUS_PROCESS status{};
         DWORD needed = 0;
         return failure(QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                             sizeof status, &needed));
     },
     ERROR_ACCESS_DENIED},
    {"CreateExistingService",
     [](ServiceManagerTest& t) {
         ScHandle first(t.create());
         return failure(t.create());
     },
     ERROR_SERVICE_EXISTS},
    {"CreateExistingServiceInOtherCase",
     [](ServiceManagerTest& t) {
         ScHandle first(t.create());
         return failure(t.create(kImage, SERVICE_DEMAND_START, u"ZOLRNDISUIO"));
     },
     ERROR_SERVICE_EXISTS},
    {"CreateWhileMarkedForDeletion",
     [](ServiceManagerTest& t) {
         ScHandle first(t.create());
         DeleteService(first.get());
         return failure(t.create());
     },
     ERROR_SERVICE_MARKED_FOR_DELETE},
    {"StartMarkedForDeletion",
     [](ServiceManagerTest& t) {
         t.placeImage();
         ScHandle service(t.create());
         DeleteService(service.get());
         return failure(start(service.get()));
     },
     ERROR_SERVICE_MARKED_FOR_DELETE},
    {"DeleteTwice",
     [](ServiceManagerTest& t) {
         ScHandle service(t.create());
         DeleteService(service.get());
         return failure(DeleteService(service.get()));
     },
     ERROR_SERVICE_MARKED_FOR_DELETE},
    {"DeleteWithoutDeleteRight",
     [](ServiceManagerTest& t) {
         ScHandle created(t.create());
         ScHandle service(t.open(SERVICE_STOP));
         return failure(DeleteService(service.get()));
     },
     ERROR_ACCESS_DENIED},
    {"CreateWithBackslashInName",
     [](ServiceManagerTest& t) { return failure(t.create(kImage, SERVICE_DEMAND_START, u"Zolr\\Ndisuio")); },
     ERROR_INVALID_NAME},
    {"CreateWin32Service",
     [](ServiceManagerTest& t) {
         return failure(CreateServiceW(t.manager(), u"Other", u"Other", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       u"C:\\other.exe", nullptr, nullptr, nullptr, nullptr, nullptr));
     },
     ERROR_CALL_NOT_IMPLEMENTED},
    {"CreateWithoutCreateRight",
     [](ServiceManagerTest&) {
         ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
         return failure(CreateServiceW(manager.get(), u"Other", u"Other", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"system32\\drivers\\o.sys",
                                       nullptr, nullptr, nullptr, nullptr, nullptr));
     },
     ERROR_ACCESS_DENIED},
    {"OpenOtherDatabase",
     [](ServiceManagerTest&) {
         return failure(OpenSCManagerW(nullptr, u"ServicesFailed", SC_MANAGER_ALL_ACCESS));
     },
     ERROR_DATABASE_DOES_NOT_EXIST},
    {"CloseAnEventAsServiceHandle",
     [](ServiceManagerTest&) {
         HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
         const DWORD error = failure(CloseServiceHandle(reinterpret_cast<SC_HANDLE>(event)));
         CloseHandle(event);
         return error;
     },
     ERROR_INVALID_HANDLE},
};

void PrintTo(const ErrorRow& row, std::ostream* out) { table_rows::printName(row, out); }

class ServiceErrorRowTest : public ServiceManagerTest, public ::testing::WithParamInterface<ErrorRow> {};

TEST_P(ServiceErrorRowTest, FailsWithItsErrorNumber) {
    EXPECT_EQ(GetParam().failingCall(*this), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Errors, ServiceErrorRowTest, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<ErrorRow>& row) { return row.param.name; });

TEST_F(ServiceManagerTest, NewServiceIsStoppedAndNeverStarted) {
    ScHandle service(create());
    ASSERT_NE(service.get(), nullptr);
    EXPECT_EQ(service.error(), ERROR_SUCCESS);
    const SERVICE_STATUS_PROCESS status = query(service.get());
    EXPECT_EQ(status.dwServiceType, SERVICE_KERNEL_DRIVER);
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_NEVER_STARTED));
    EXPECT_FALSE(platform::ServiceIsRunning(kService.c_str()));
}

TEST_F(ServiceManagerTest, StartedDriverRunsAcceptsStopAndStops) {
    placeImage();
    ScHandle service(create());
    ASSERT_TRUE(start(service.get()));
    SERVICE_STATUS_PROCESS status = query(service.get());
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    EXPECT_EQ(status.dwControlsAccepted, SERVICE_ACCEPT_STOP);
    EXPECT_EQ(status.dwWin32ExitCode, ERROR_SUCCESS);
    EXPECT_EQ(status.dwCheckPoint, 0u);
    EXPECT_EQ(status.dwWaitHint, 0u);
    EXPECT_EQ(status.dwProcessId, 0u);
    EXPECT_EQ(status.dwServiceFlags, 0u);
    EXPECT_TRUE(platform::ServiceIsRunning(kService.c_str()));
    SERVICE_STATUS stopped;
    std::memset(&stopped, kPoisonByte, sizeof stopped);
    ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &stopped));
    EXPECT_EQ(stopped.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(stopped.dwWin32ExitCode, ERROR_SUCCESS);
    EXPECT_FALSE(platform::ServiceIsRunning(kService.c_str()));
}

TEST_F(ServiceManagerTest, StopOfAStoppedServiceStillReportsItsStatus) {
    ScHandle service(create());
    SERVICE_STATUS status;
    std::memset(&status, kPoisonByte, sizeof status);
    EXPECT_FALSE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
}

TEST_F(ServiceManagerTest, TooSmallBufferTellsTheSizeNeeded) {
    ScHandle service(create());
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = kPoison;
    EXPECT_FALSE(QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                      sizeof(SERVICE_STATUS), &needed));
    EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));
}

TEST_F(ServiceManagerTest, StatusFillsAnUnalignedBufferOfExactlyItsSize) {
    ScHandle service(create());
    unsigned char storage[sizeof(SERVICE_STATUS_PROCESS) + 2];
    std::memset(storage, kPoisonByte, sizeof storage);
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, storage + 1,
                                     sizeof(SERVICE_STATUS_PROCESS), &needed));
    SERVICE_STATUS_PROCESS status;
    std::memcpy(&status, storage + 1, sizeof status);
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.dwServiceFlags, 0u);
    EXPECT_EQ(storage[0], kPoisonByte);
    EXPECT_EQ(storage[sizeof storage - 1], kPoisonByte);
}

TEST_F(ServiceManagerTest, NarrowNameFindsTheServiceInAnyCase) {
    ScHandle created(create());
    ScHandle lower(open(SERVICE_QUERY_STATUS, "zolrndisuio"));
    EXPECT_NE(lower.get(), nullptr);
    EXPECT_EQ(lower.error(), ERROR_SUCCESS);
}

TEST_F(ServiceManagerTest, DeletedStoppedServiceGoesWithItsLastHandle) {
    ScHandle service(create());
    ASSERT_TRUE(DeleteService(service.get()));
    ScHandle stillThere(open(SERVICE_QUERY_STATUS));
    EXPECT_NE(stillThere.get(), nullptr) << "a service marked for deletion can be opened while handles are open";
    service.reset();
    stillThere.reset();
    EXPECT_FALSE(exists(platform::ServiceDatabase::recordFile(kService)));
    EXPECT_EQ(failure(open()), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    ScHandle again(create());
    EXPECT_NE(again.get(), nullptr) << again.error();
}

TEST_F(ServiceManagerTest, DeletedRunningServiceStaysUntilItStops) {
    placeImage();
    ScHandle service(create());
    ASSERT_TRUE(start(service.get()));
    ASSERT_TRUE(DeleteService(service.get()));
    ScHandle keeper(open(SERVICE_STOP));
    service.reset();
    EXPECT_TRUE(platform::ServiceIsRunning(kService.c_str()));
    ASSERT_TRUE(stop(keeper.get()));
    keeper.reset();
    EXPECT_EQ(failure(open()), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

struct ImagePathRow {
    const char* name;
    std::u16string imagePath;
    const char* onDriveC;
};

const ImagePathRow kImagePaths[] = {
    {"FullPath", u"C:\\Windows\\System32\\drivers\\ZolrNdisuio.sys", kImageOnDriveC},
    {"LowerCaseFullPath", u"c:\\windows\\system32\\drivers\\ZolrNdisuio.sys", kImageOnDriveC},
    {"SystemRoot", u"\\SystemRoot\\System32\\drivers\\ZolrNdisuio.sys", kImageOnDriveC},
    {"RelativeToSystemRoot", u"system32\\DRIVERS\\ZolrNdisuio.sys", kImageOnDriveC},
    {"NtPathOfADrive", u"\\??\\C:\\Windows\\System32\\drivers\\ZolrNdisuio.sys", kImageOnDriveC},
    {"SysWow64", u"\\SystemRoot\\syswow64\\drivers\\ZolrNdisuio.sys", "Windows/SysWOW64/drivers/ZolrNdisuio.sys"},
    {"ForwardSlashes", u"C:/Windows/System32/drivers/ZolrNdisuio.sys", kImageOnDriveC},
};

void PrintTo(const ImagePathRow& row, std::ostream* out) { table_rows::printName(row, out); }

class ServiceImagePathTest : public ServiceManagerTest, public ::testing::WithParamInterface<ImagePathRow> {};

TEST_P(ServiceImagePathTest, DriverStartsOnlyOnceItsImageIsThere) {
    ScHandle service(create(GetParam().imagePath));
    ASSERT_NE(service.get(), nullptr);
    EXPECT_EQ(failure(start(service.get())), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(platform::ServiceIsRunning(kService.c_str()));
    placeImage(GetParam().onDriveC);
    EXPECT_TRUE(start(service.get())) << GetLastError();
    EXPECT_TRUE(platform::ServiceIsRunning(kService.c_str()));
}

INSTANTIATE_TEST_SUITE_P(ImagePaths, ServiceImagePathTest, ::testing::ValuesIn(kImagePaths),
                         [](const ::testing::TestParamInfo<ImagePathRow>& row) { return row.param.name; });

// One step of a pending state followed on the virtual clock: the clock moves on, then an action, then the status it
// gives (StartServiceW gives none).
struct Step {
    enum Action { Start, Stop, Query };
    std::uint64_t advanceMs;
    Action action;
    DWORD state;
    DWORD checkPoint;
    DWORD waitHint;
};

struct PendingRow {
    const char* name;
    const char* behaviour;
    std::vector<Step> steps;
};

const PendingRow kPendingRows[] = {
    {"StartPendingForClockTimeWithACheckpointPerSecond",
     "start-pending 5000\nstart-wait-hint 3000\nstart-checkpoint every 1000\n",
     {{0, Step::Start, 0, 0, 0},
      {0, Step::Query, SERVICE_START_PENDING, 0, 3000},
      {999, Step::Query, SERVICE_START_PENDING, 0, 3000},
      {1, Step::Query, SERVICE_START_PENDING, 1, 3000},
      {2500, Step::Query, SERVICE_START_PENDING, 3, 3000},
      {1499, Step::Query, SERVICE_START_PENDING, 4, 3000},
      {1, Step::Query, SERVICE_RUNNING, 0, 0}}},
    {"StartPendingForQueriesWithACheckpointPerQuery",
     "start-pending queries 3\nstart-checkpoint per-query\nstart-wait-hint 20000\n",
     {{0, Step::Start, 0, 0, 0},
      {0, Step::Query, SERVICE_START_PENDING, 1, 20000},
      {0, Step::Query, SERVICE_START_PENDING, 2, 20000},
      {0, Step::Query, SERVICE_START_PENDING, 3, 20000},
      {0, Step::Query, SERVICE_RUNNING, 0, 0}}},
    {"StartPendingForEverWithoutProgress",
     "start-pending forever\nstart-wait-hint 120000\n",
     {{0, Step::Start, 0, 0, 0},
      {0, Step::Query, SERVICE_START_PENDING, 0, 120000},
      {86400000, Step::Query, SERVICE_START_PENDING, 0, 120000}}},
    {"StartPendingThatEndsStopped",
     "start-pending 2000\nstart-outcome stopped  # the driver gives up\n",
     {{0, Step::Start, 0, 0, 0},
      {1999, Step::Query, SERVICE_START_PENDING, 0, 0},
      {1, Step::Query, SERVICE_STOPPED, 0, 0}}},
    {"StopPendingForTheWholeStopTimeOut",
     "stop-pending 300000\nstop-wait-hint 5000\n",
     {{0, Step::Start, 0, 0, 0},
      {0, Step::Stop, SERVICE_STOP_PENDING, 0, 5000},
      {299999, Step::Query, SERVICE_STOP_PENDING, 0, 5000},
      {1, Step::Query, SERVICE_STOPPED, 0, 0}}},
    {"StopPendingForQueriesWithACheckpointPerQuery",
     "stop-pending queries 2\nstop-checkpoint per-query\n",
     {{0, Step::Start, 0, 0, 0},
      {0, Step::Stop, SERVICE_STOP_PENDING, 0, 0},
      {0, Step::Query, SERVICE_STOP_PENDING, 1, 0},
      {0, Step::Query, SERVICE_STOP_PENDING, 2, 0},
      {0, Step::Query, SERVICE_STOPPED, 0, 0}}},
    {"StopThatNeverEnds",
     "stop-pending forever\nstop-wait-hint 1000\n",
     {{0, Step::Start, 0, 0, 0},
      {0, Step::Stop, SERVICE_STOP_PENDING, 0, 1000},
      {86400000, Step::Query, SERVICE_STOP_PENDING, 0, 1000}}},
};

void PrintTo(const PendingRow& row, std::ostream* out) { table_rows::printName(row, out); }

class ServicePendingTest : public ServiceManagerTest, public ::testing::WithParamInterface<PendingRow> {
protected:
    ~ServicePendingTest() override { platform::Clock::use(nullptr); }
};

TEST_P(ServicePendingTest, StatusFollowsTheVirtualClock) {
    constexpr std::uint64_t kBoot = 1000000;
    platform::VirtualClock clock(kBoot);
    platform::Clock::use(&clock);
    placeImage();
    behave(GetParam().behaviour);
    ScHandle service(create());
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        clock.advance(step.advanceMs);
        DWORD state = 0, checkPoint = 0, waitHint = 0;
        if (step.action == Step::Start) {
            ASSERT_TRUE(start(service.get())) << "step " << i << ": " << GetLastError();
            continue;
        }
        if (step.action == Step::Stop) {
            SERVICE_STATUS status{};
            ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << "step " << i;
            state = status.dwCurrentState, checkPoint = status.dwCheckPoint, waitHint = status.dwWaitHint;
        } else {
            const SERVICE_STATUS_PROCESS status = query(service.get());
            state = status.dwCurrentState, checkPoint = status.dwCheckPoint, waitHint = status.dwWaitHint;
        }
        EXPECT_EQ(state, step.state) << "step " << i;
        EXPECT_EQ(checkPoint, step.checkPoint) << "step " << i;
        EXPECT_EQ(waitHint, step.waitHint) << "step " << i;
    }
    EXPECT_TRUE(clock.sleeps().empty()) << "the service manager itself never sleeps";
}

INSTANTIATE_TEST_SUITE_P(Behaviours, ServicePendingTest, ::testing::ValuesIn(kPendingRows),
                         [](const ::testing::TestParamInfo<PendingRow>& row) { return row.param.name; });

TEST_F(ServiceManagerTest, DatabaseIsSeenAcrossProcesses) {
    placeImage();
    MachineChild other;
    ASSERT_EQ(other.ask("svc-create ZolrNdisuio system32\\drivers\\ZolrNdisuio.sys"), "ok");
    ASSERT_EQ(other.ask("svc-start ZolrNdisuio"), "ok");
    ScHandle service(open());
    ASSERT_NE(service.get(), nullptr) << service.error();
    EXPECT_EQ(query(service.get()).dwCurrentState, SERVICE_RUNNING);
    EXPECT_TRUE(platform::ServiceIsRunning(kService.c_str()));
    ASSERT_TRUE(stop(service.get()));
    EXPECT_EQ(other.ask("svc-query ZolrNdisuio"), "1 0 0");
    EXPECT_EQ(other.ask("svc-stop ZolrNdisuio"), "error 1062");
}

TEST_F(ServiceManagerTest, PendingQueriesAreCountedAcrossProcesses) {
    placeImage();
    behave("start-pending queries 2\nstart-checkpoint per-query\n");
    ScHandle service(create());
    MachineChild other;
    ASSERT_EQ(other.ask("svc-open ZolrNdisuio"), "ok");
    ASSERT_EQ(other.ask("svc-start ZolrNdisuio"), "ok");
    EXPECT_EQ(query(service.get()).dwCheckPoint, 1u);
    EXPECT_EQ(other.ask("svc-query ZolrNdisuio"), "2 2 0");
    EXPECT_EQ(query(service.get()).dwCurrentState, SERVICE_RUNNING);
}

TEST_F(ServiceManagerTest, DeletedServiceLeavesOnceAKilledHolderIsGone) {
    ScHandle service(create());
    MachineChild holder;
    ASSERT_EQ(holder.ask("svc-open ZolrNdisuio"), "ok");
    ASSERT_TRUE(DeleteService(service.get()));
    service.reset();
    EXPECT_EQ(failure(create()), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    holder.kill();
    EXPECT_EQ(failure(open()), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_FALSE(exists(platform::ServiceDatabase::recordFile(kService)));
}

// A holder killed after the service was marked for deletion: the first look of any kind after its death finds no
// service, as the system finds none once a dead process's handles are closed; the row says who marked it and how the
// database is looked at.
struct DeadHolderRow {
    const char* name;
    bool holderMarks;  // the killed holder marked the service itself, else this process did before closing its handle
    std::function<DWORD(ServiceManagerTest&)> look;
    DWORD seen;  // what the look reports
};

const DeadHolderRow kDeadHolderRows[] = {
    {"CreateAfterItsMarkerDied", true, [](ServiceManagerTest& t) { return failure(t.create()); }, ERROR_SUCCESS},
    {"CreateAfterAHolderDied", false, [](ServiceManagerTest& t) { return failure(t.create()); }, ERROR_SUCCESS},
    {"OpenAfterItsMarkerDied", true, [](ServiceManagerTest& t) { return failure(t.open()); },
     ERROR_SERVICE_DOES_NOT_EXIST},
    {"RunningStateAfterItsMarkerDied", true, [](ServiceManagerTest&) { return platform::ServiceDatabase::running(kService); },
     ERROR_FILE_NOT_FOUND},
};

void PrintTo(const DeadHolderRow& row, std::ostream* out) { table_rows::printName(row, out); }

class DeadHolderTest : public ServiceManagerTest, public ::testing::WithParamInterface<DeadHolderRow> {};

TEST_P(DeadHolderTest, MarkedServiceLeavesAtTheNextLook) {
    ScHandle service(create());
    ASSERT_NE(service.get(), nullptr) << service.error();
    MachineChild holder;
    ASSERT_EQ(holder.ask("svc-open ZolrNdisuio"), "ok");
    if (GetParam().holderMarks) ASSERT_EQ(holder.ask("svc-delete ZolrNdisuio"), "ok");
    else ASSERT_TRUE(DeleteService(service.get()));
    service.reset();
    ASSERT_EQ(failure(create()), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE)) << "the living holder keeps it";
    holder.kill();
    EXPECT_EQ(GetParam().look(*this), GetParam().seen);
    SC_HANDLE found = open();
    ScHandle again(found ? found : create());
    ASSERT_NE(again.get(), nullptr) << again.error();
    EXPECT_TRUE(DeleteService(again.get())) << "the service found afterwards is a new one, not the marked one";
}

INSTANTIATE_TEST_SUITE_P(Looks, DeadHolderTest, ::testing::ValuesIn(kDeadHolderRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform_testing
