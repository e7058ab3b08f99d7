// Rows of installation and removal: what the first open puts on the machine, what the last close takes off, and the
// answers of the external installer, the network configuration's lock and its reboot-required result.
#include <winsock2.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "Expectations.h"
#include "Machine.h"
#include "Rows.h"
#include "TestNetwork.h"
#include "duzAviv/NdisDriver.h"
#include "duzAviv/NdisPing.h"
#include "duzAviv/Packet.h"

namespace rows {

namespace {

const wchar_t kOpenedEvent[] = L"Local\\ZolrWineRunsHolderOpened";
const wchar_t kLetGoEvent[] = L"Local\\ZolrWineRunsHolderLetGo";
constexpr DWORD kChildWaitMs = 30000;
constexpr UINT kKilledExitCode = 9;
// How long the library pauses before it looks again for a driver that another living process installs.
constexpr unsigned long long kInstallerPauseMs = 4000;
// The library waits this long for the network configuration's lock before it gives up.
constexpr unsigned long long kLockWaitMs = 5000;
const char kRecordedArguments[] = "Setup_qbek.args";
const wchar_t kForcedApply[] = L"NETCFG_STANDIN_APPLY_RESULT";
const wchar_t kForcedInstall[] = L"NETCFG_STANDIN_INSTALL_RESULT";
const wchar_t kForcedDeInstall[] = L"NETCFG_STANDIN_DEINSTALL_RESULT";

// One echo exchange with the test host: proof that the connection moves frames.
bool hostAnswers(duzAviv::NdisDriver& driver) {
    if (!driver.BindToDevice(expect::adapter()) || !driver.SetEthType(0x0800)) return false;
    duzAviv::Ping::DriverHandle handle(&driver);
    duzAviv::Ping ping(handle);
    return ping.Send(TEST_LOCAL_MAC_TEXT, TEST_HOST_MAC_TEXT, TEST_LOCAL_IPV4_TEXT, TEST_HOST_IPV4_TEXT, 2000) &&
           ping.ReceivedResponse();
}

std::string recordedArguments() {
    std::ifstream record(machine::narrow(machine::programFolder()) + kRecordedArguments, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(record), std::istreambuf_iterator<char>());
}

// A full open and close with nothing forced, after which nothing may be left.
void cycleCleanly(Checks& checks) {
    SetEnvironmentVariableW(kForcedApply, nullptr);
    SetEnvironmentVariableW(kForcedInstall, nullptr);
    SetEnvironmentVariableW(kForcedDeInstall, nullptr);
    {
        duzAviv::NdisDriver driver(false, false, true);
        checks.that(driver.IsInstalled(), "an open with nothing forced installs");
    }
    expect::removed(checks);
}

// Starts a child that holds a connection, sees the count it makes, and kills it; the child's process handle.
HANDLE killHeldDriver(Checks& checks, HANDLE opened, long countWithHolder) {
    HANDLE holder = expect::startChild(L"hold-driver");
    checks.that(holder != nullptr && WaitForSingleObject(opened, kChildWaitMs) == WAIT_OBJECT_0, "the holder opened");
    checks.equal(machine::installCount(), countWithHolder, "the count with the holder");
    checks.that(holder != nullptr && TerminateProcess(holder, kKilledExitCode), "the holder is killed");
    checks.that(holder != nullptr && WaitForSingleObject(holder, kChildWaitMs) == WAIT_OBJECT_0, "the holder has ended");
    return holder;
}

// An open that waited for an installer would pause kInstallerPauseMs first; this one must not.
void openAtOnce(Checks& checks) {
    const unsigned long long started = expect::nowMs();
    duzAviv::NdisDriver next(false, false, true);
    const unsigned long long took = expect::nowMs() - started;
    checks.that(next.IsInstalled(), "the next open connects");
    checks.that(took < kInstallerPauseMs, "the next open waited for nobody (" + std::to_string(took) + " ms)");
    checks.equal(machine::installCount(), 1L, "the count of the next open alone");
    expect::installed(checks);
    checks.that(hostAnswers(next), "the next open's connection moves frames");
    checks.that(next.Close(), "the next open's close, the last, removes the driver");
}

}  // namespace

void nothingLeft(Checks& checks, int, wchar_t**) { expect::removed(checks); }

void firstOpenInstalls(Checks& checks, int, wchar_t**) {
    expect::removed(checks);
    duzAviv::NdisDriver driver(false, false, true);
    checks.that(driver.IsInstalled(), "the first open connects to the driver");
    checks.equal(machine::installCount(), 1L, "the install count");
    expect::installed(checks);
    expect::logged(checks, "Driver copy success");
    expect::logged(checks, "Success: Service started");
    checks.that(hostAnswers(driver), "the connection moves frames: the host answers an echo request");
}

void lastCloseRemoves(Checks& checks, int, wchar_t**) {
    {
        duzAviv::NdisDriver driver(false, false, true);
        checks.that(driver.IsInstalled(), "the open connects to the driver");
        expect::installed(checks);
        checks.that(driver.Close(), "the last close reports the driver removed");
        checks.equal(machine::installCount(), 0L, "the install count after the close");
    }
    expect::removed(checks);
    expect::logged(checks, "StopService SUCCESS");
    duzAviv::NdisDriver again(false, false, true);
    checks.that(again.IsInstalled(), "the next open installs again at once");
    expect::installed(checks);
}

// A child holds a connection while this process opens, closes and watches.
void twoProcessesShareTheCount(Checks& checks, int, wchar_t**) {
    HANDLE opened = expect::event(kOpenedEvent);
    HANDLE letGo = expect::event(kLetGoEvent);
    auto first = std::make_unique<duzAviv::NdisDriver>(false, false, true);
    checks.that(first->IsInstalled(), "the first process installs");
    HANDLE child = expect::startChild(L"hold-driver");
    checks.that(WaitForSingleObject(opened, kChildWaitMs) == WAIT_OBJECT_0, "the second process opened");
    checks.equal(machine::installCount(), 2L, "the count both processes see");
    checks.that(first->Close(), "the first process closes");
    first.reset();
    checks.equal(machine::installCount(), 1L, "the count after the first close");
    expect::installed(checks);
    SetEvent(letGo);
    checks.equal<unsigned long>(expect::finishChild(child, kChildWaitMs), 0, "the second process's own checks");
    expect::removed(checks);
    CloseHandle(opened);
    CloseHandle(letGo);
}

// A holder killed with TerminateProcess while this process holds a connection too: the place the holder kept is
// given back, so this process's close is the last living user's and removes the driver, and the next open installs
// without waiting for anyone.
void killedHolderGivesBack(Checks& checks, int, wchar_t**) {
    HANDLE opened = expect::event(kOpenedEvent);
    auto last = std::make_unique<duzAviv::NdisDriver>(false, false, true);
    checks.that(last->IsInstalled(), "this process installs");
    HANDLE holder = killHeldDriver(checks, opened, 2L);
    checks.that(last->Close(), "the last living user's close reports the driver removed");
    checks.equal(machine::installCount(), 0L, "the count after the last living user's close");
    last.reset();
    expect::removed(checks);
    expect::logged(checks, "StopService SUCCESS");
    openAtOnce(checks);
    expect::removed(checks);
    CloseHandle(holder);
    CloseHandle(opened);
}

// The only holder killed: the driver it installed stays until the next open, which takes it over at once; that
// open's close is the last and removes it.
void loneHolderKilled(Checks& checks, int, wchar_t**) {
    HANDLE opened = expect::event(kOpenedEvent);
    HANDLE holder = killHeldDriver(checks, opened, 1L);
    expect::installed(checks);
    openAtOnce(checks);
    expect::logged(checks, "The driver a user that ended left running serves this open");
    expect::removed(checks);
    CloseHandle(holder);
    CloseHandle(opened);
}

void holdDriver(Checks& checks, int, wchar_t**) {
    HANDLE opened = expect::event(kOpenedEvent);
    HANDLE letGo = expect::event(kLetGoEvent);
    duzAviv::NdisDriver driver(false, false, true);
    checks.that(driver.IsInstalled(), "the holder connects");
    SetEvent(opened);
    checks.that(WaitForSingleObject(letGo, kChildWaitMs) == WAIT_OBJECT_0, "the holder was told to let go");
    checks.that(hostAnswers(driver), "the holder's connection still moves frames after the other closed");
    checks.that(driver.Close(), "the holder's close, the last, removes the driver");
    CloseHandle(opened);
    CloseHandle(letGo);
}

void externalInstallerPresent(Checks& checks, int, wchar_t**) {
    {
        duzAviv::NdisDriver driver(true, false, true);
        checks.that(driver.IsInstalled(), "the open installs after the external installer ran");
        checks.equalText(recordedArguments(), "[]\n", "the installer ran once, without arguments");
        expect::installed(checks);
    }
    checks.equalText(recordedArguments(), "[]\n[-u]\n", "the destructor ran it again with -u");
    expect::logged(checks, "Executable for network driver installer Setup_qbek.exe exists. Executing.( Setup_qbek.exe ).");
    expect::logged(checks, "Done with installation execution");
    expect::logged(checks, "Done with uninstallation execution");
    expect::removed(checks);
}

void externalInstallerAbsent(Checks& checks, int, wchar_t**) {
    {
        duzAviv::NdisDriver driver(true, false, true);
        checks.that(driver.IsInstalled(), "the built-in installation runs without the external installer");
        expect::installed(checks);
    }
    expect::logged(checks, "Executable Setup_qbek.exe does not exist. Skipping driver installation");
    expect::logged(checks, "Executable Setup_qbek.exe does not exist. Skipping driver uninstallation");
    checks.equalText(recordedArguments(), "", "nothing ran");
    expect::removed(checks);
}

// Another program, which holds the network configuration's write lock from its start to its end.
class LockHolder {
public:
    explicit LockHolder(Checks& checks)
        : checks_(checks),
          opened_(expect::event(kOpenedEvent)),
          letGo_(expect::event(kLetGoEvent)),
          child_(expect::startChild(L"hold-write-lock")) {
        checks.that(WaitForSingleObject(opened_, kChildWaitMs) == WAIT_OBJECT_0, "the other program took the lock");
    }
    ~LockHolder() { end(); }
    void end() {
        if (child_ == nullptr) return;
        SetEvent(letGo_);
        checks_.equal<unsigned long>(expect::finishChild(child_, kChildWaitMs), 0, "the lock holder's own checks");
        child_ = nullptr;
        CloseHandle(opened_);
        CloseHandle(letGo_);
    }

private:
    Checks& checks_;
    HANDLE opened_;
    HANDLE letGo_;
    HANDLE child_;
};

// Another program holds the network configuration's write lock for as long as the open waits for it.
void writeLockHeld(Checks& checks, int, wchar_t**) {
    LockHolder holder(checks);
    const unsigned long long started = expect::nowMs();
    {
        duzAviv::NdisDriver driver(false, false, true);
        const unsigned long long waited = expect::nowMs() - started;
        checks.that(!driver.IsInstalled(), "the open fails while the lock is held");
        checks.that(waited >= kLockWaitMs - 100 && waited < kLockWaitMs + 3000,
                    "the open waited for the lock as long as it may (" + std::to_string(waited) + " ms)");
        checks.equal(machine::installCount(), 0L, "the failed open gave its place back");
    }
    expect::logged(checks, "Wine Runs Lock Holder currently holds the lock, try later. Error#: ");
    expect::logged(checks, "Driver Install Failed. Error#: ");
    checks.that(!machine::service(expect::kServiceName).exists, "no service was created");
    holder.end();
    cycleCleanly(checks);
}

// The lock is held when the last close comes: the component stays, the files go, and the close says it failed.
void writeLockHeldAtTheLastClose(Checks& checks, int, wchar_t**) {
    auto driver = std::make_unique<duzAviv::NdisDriver>(false, false, true);
    checks.that(driver->IsInstalled(), "the open installs");
    {
        LockHolder holder(checks);
        checks.that(!driver->Close(), "the last close fails while the lock is held");
        driver.reset();
        expect::logged(checks, "Could not get INetCfg. Error#: ");
        expect::notLogged(checks, "currently holds the lock");
        checks.that(machine::componentRegistered(expect::kComponentId), "the component stays registered");
        checks.that(!machine::fileExists(machine::systemPath(L"\\drivers\\ZolrNdisuio.sys")),
                    "the image was deleted all the same");
        checks.equal<unsigned long>(machine::service(expect::kServiceName).state, SERVICE_STOPPED,
                                    "the service was stopped");
    }
    cycleCleanly(checks);
}

// The configuration refuses the removal, then takes it but fails to apply it.
void removalFails(Checks& checks, int, wchar_t**) {
    {
        duzAviv::NdisDriver driver(false, false, true);
        checks.that(driver.IsInstalled(), "the open installs");
        SetEnvironmentVariableW(kForcedDeInstall, L"0x80004005");
        checks.that(!driver.Close(), "the close fails when the component cannot be removed");
    }
    expect::logged(checks, "Failed to uninstall. Error#: ");
    checks.that(machine::componentRegistered(expect::kComponentId), "the component stays registered");
    SetEnvironmentVariableW(kForcedDeInstall, nullptr);
    {
        duzAviv::NdisDriver driver(false, false, true);
        checks.that(driver.IsInstalled(), "the next open installs over what was left");
        SetEnvironmentVariableW(kForcedApply, L"0x80004005");
        checks.that(!driver.Close(), "the close fails when the removal cannot be applied");
    }
    expect::logged(checks, "Couldn't apply the changes after uninstalling. Error#: ");
    cycleCleanly(checks);
}

void cleanUp(Checks& checks, int, wchar_t**) {
    checks.note("cleaned up: " + machine::cleanUp(expect::kServiceName, expect::kComponentId));
}

void holdWriteLock(Checks& checks, int, wchar_t**) {
    HANDLE opened = expect::event(kOpenedEvent);
    HANDLE letGo = expect::event(kLetGoEvent);
    checks.that(SUCCEEDED(CoInitialize(nullptr)), "COM starts");
    INetCfg* netCfg = nullptr;
    INetCfgLock* lock = nullptr;
    checks.that(CoCreateInstance(CLSID_CNetCfg, nullptr, CLSCTX_INPROC_SERVER, IID_INetCfg,
                                 reinterpret_cast<void**>(&netCfg)) == S_OK,
                "the network configuration is there");
    if (netCfg != nullptr &&
        checks.that(netCfg->QueryInterface(IID_INetCfgLock, reinterpret_cast<void**>(&lock)) == S_OK, "its lock")) {
        checks.that(lock->AcquireWriteLock(1000, L"Wine Runs Lock Holder", nullptr) == S_OK, "the lock is taken");
        SetEvent(opened);
        checks.that(WaitForSingleObject(letGo, kChildWaitMs) == WAIT_OBJECT_0, "the holder was told to let go");
        checks.that(lock->ReleaseWriteLock() == S_OK, "the lock is given back");
        lock->Release();
    }
    if (netCfg != nullptr) netCfg->Release();
    CoUninitialize();
    CloseHandle(opened);
    CloseHandle(letGo);
}

// Apply answers NETCFG_S_REBOOT: outside 64-bit Vista that is a failed install, and the next open starts afresh.
void rebootRequired(Checks& checks, int, wchar_t**) {
    SetEnvironmentVariableW(kForcedApply, L"0x0004A020");
    {
        duzAviv::NdisDriver driver(false, false, true);
        checks.that(!driver.IsInstalled(), "a reboot-required answer fails the open here");
        checks.equal(machine::installCount(), 0L, "the failed open gave its place back");
    }
    expect::logged(checks, "Driver Install Failed. Error#: ");
    expect::notLogged(checks, " Operating System ");
    checks.that(machine::componentRegistered(expect::kComponentId), "what was done stays: the component is registered");
    cycleCleanly(checks);
}

void installFails(Checks& checks, int, wchar_t**) {
    SetEnvironmentVariableW(kForcedInstall, L"0x80004005");
    {
        duzAviv::NdisDriver driver(false, false, true);
        checks.that(!driver.IsInstalled(), "a failed component install fails the open");
    }
    expect::logged(checks, "Couldn't install the network component. Error#: ");
    expect::logged(checks, "Driver Install Failed. Error#: ");
    checks.that(!machine::componentRegistered(expect::kComponentId), "no component was registered");
    checks.that(!machine::service(expect::kServiceName).exists, "no service was created");
    cycleCleanly(checks);
}

}  // namespace rows
