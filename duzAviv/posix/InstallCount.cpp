#include "duzAviv/internal/InstallCount.h"

#include "platform/internal/SharedSection.h"

namespace duzAviv {

// The platform layer maps one file of the machine root into every process, as Windows shares a DLL section, and
// keeps each place as a lock on one byte of that file, which the kernel drops with its process.
volatile LONG* installCount() { return platform::SharedSectionValue(); }

int InstallPlaces::take() { return platform::SectionPlaces::take(); }

void InstallPlaces::give(int place) { platform::SectionPlaces::give(place); }

LONG InstallPlaces::living() { return platform::SectionPlaces::living(); }

LONG InstallPlaces::reconcile() {
    const LONG places = living();
    volatile LONG* count = installCount();
    if (places < 0 || count == nullptr) return -1;
    InterlockedExchange(count, places);
    return places;
}

bool InstallPlaces::beginInstall() { return platform::SectionPlaces::beginInstall(); }

void InstallPlaces::endInstall() { platform::SectionPlaces::endInstall(); }

bool InstallPlaces::othersInstalling() { return platform::SectionPlaces::othersInstalling(); }

}  // namespace duzAviv
