#include "duzAviv/InstallCount.h"

namespace duzAviv {
namespace {

// Initialised, so that the 0 is stored in the file and every process maps the section's one copy of it.
volatile LONG sharedInstallCount DUZAVIV_SHARED = 0;
// An install in progress holds this name, which the system drops with the process; the section keeps only the count.
const wchar_t kInstallingName[] = L"InstallingZolrNetworkDriver";
HANDLE installing = nullptr;
LONG ownInstalls = 0;
// Places are the count itself here: the section holds no record of which process holds which.
constexpr int kPlace = 0;

}  // namespace

volatile LONG* installCount() { return &sharedInstallCount; }

int InstallPlaces::take() {
    InterlockedIncrement(&sharedInstallCount);
    return kPlace;
}

void InstallPlaces::give(int) {
    for (LONG seen = sharedInstallCount; seen > 0;) {
        const LONG before = InterlockedCompareExchange(&sharedInstallCount, seen - 1, seen);
        if (before == seen) break;
        seen = before;
    }
}

LONG InstallPlaces::living() { return sharedInstallCount; }

LONG InstallPlaces::reconcile() { return sharedInstallCount; }

bool InstallPlaces::beginInstall() {
    if (ownInstalls == 0) installing = CreateMutexW(nullptr, FALSE, kInstallingName);
    if (installing == nullptr) return false;
    ++ownInstalls;
    return true;
}

void InstallPlaces::endInstall() {
    if (ownInstalls == 0 || --ownInstalls > 0) return;
    CloseHandle(installing);
    installing = nullptr;
}

// While this process installs, nobody else can be found this way; it never waits for itself.
bool InstallPlaces::othersInstalling() {
    if (ownInstalls > 0) return false;
    HANDLE probe = CreateMutexW(nullptr, FALSE, kInstallingName);
    const bool existed = probe != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    if (probe != nullptr) CloseHandle(probe);
    return existed;
}

}  // namespace duzAviv
