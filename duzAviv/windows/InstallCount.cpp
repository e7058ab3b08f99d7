#include "duzAviv/InstallCount.h"

namespace duzAviv {
namespace {

// Initialised, so that the 0 is stored in the file and every process maps the section's one copy of it.
volatile LONG sharedInstallCount DUZAVIV_SHARED = 0;
// Installs in progress, machine-wide, for the probe loop to know whether waiting can bring the device.
volatile LONG sharedInstalls DUZAVIV_SHARED = 0;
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
    ++ownInstalls;
    InterlockedIncrement(&sharedInstalls);
    return true;
}

void InstallPlaces::endInstall() {
    if (ownInstalls == 0) return;
    --ownInstalls;
    InterlockedDecrement(&sharedInstalls);
}

bool InstallPlaces::othersInstalling() { return sharedInstalls > ownInstalls; }

}  // namespace duzAviv
