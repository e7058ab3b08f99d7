#include "duzAviv/internal/InstallCount.h"

#include <mutex>
#include <string>

namespace duzAviv {
namespace {

constexpr int kPlaces = 4096;
// Tickets name the objects that holders keep open; a ticket taken by a living holder long ago is skipped.
constexpr int kTicketAttempts = 64;

// The section's layout. The count comes first, where callers of the section find it; then each place holds 0 when
// free, else the ticket of the named object that its holder keeps open. The system closes a process's handles
// however it ends, so a place whose object is gone belongs to a process that died.
struct SharedPlaces {
    volatile LONG count;
    volatile LONG lastTicket;
    volatile LONG tickets[kPlaces];
};
// Initialised, so that the zeros are stored in the file and every process maps the section's one copy of them.
SharedPlaces shared DUZAVIV_SHARED = {0, 0, {0}};

// In the global namespace, so that holders in other sessions (services among them) are seen alive too.
const wchar_t kPlacePrefix[] = L"Global\\DuzAvivInstallPlace.";

// An install in progress holds this name, which the system drops with the process; the section keeps only the count.
const wchar_t kInstallingName[] = L"InstallingZolrNetworkDriver";
HANDLE installing = nullptr;
LONG ownInstalls = 0;

// This process's places: the handle of each place's object, by place.
std::mutex ownPlacesMutex;
HANDLE ownPlaces[kPlaces] = {};

std::wstring placeName(LONG ticket) { return kPlacePrefix + std::to_wstring(static_cast<unsigned long>(ticket)); }

LONG nextTicket() {
    LONG ticket = InterlockedIncrement(&shared.lastTicket);
    if (ticket == 0) ticket = InterlockedIncrement(&shared.lastTicket);
    return ticket;
}

// A new object under a ticket nobody holds; null with the reason in GetLastError() when none can be made. A name
// that another account holds is refused to this one, and passed over like any name already held.
HANDLE createHolderObject(LONG* ticket) {
    for (int attempt = 0; attempt < kTicketAttempts; ++attempt) {
        *ticket = nextTicket();
        HANDLE object = CreateEventW(nullptr, TRUE, FALSE, placeName(*ticket).c_str());
        if (object == nullptr && GetLastError() != ERROR_ACCESS_DENIED) return nullptr;
        if (object != nullptr && GetLastError() != ERROR_ALREADY_EXISTS) return object;
        if (object != nullptr) CloseHandle(object);
    }
    SetLastError(ERROR_ALREADY_EXISTS);
    return nullptr;
}

// Only an object that is gone tells of a dead holder: one that exists but may not be opened here belongs to a
// living holder of another account.
bool holderLives(LONG ticket) {
    HANDLE object = OpenEventW(SYNCHRONIZE, FALSE, placeName(ticket).c_str());
    if (object != nullptr) {
        CloseHandle(object);
        return true;
    }
    return GetLastError() != ERROR_FILE_NOT_FOUND;
}

// With this process's places held: a free place now holding the ticket, or -1.
int publish(LONG ticket, HANDLE object) {
    for (int place = 0; place < kPlaces; ++place) {
        if (InterlockedCompareExchange(&shared.tickets[place], ticket, 0) != 0) continue;
        ownPlaces[place] = object;
        return place;
    }
    return -1;
}

}  // namespace

volatile LONG* installCount() { return &shared.count; }

// The object exists before its ticket is published, so that nobody who reads the place finds it gone. When every
// place is taken, those of dead holders are freed and looked for once more.
int InstallPlaces::take() {
    LONG ticket = 0;
    HANDLE object = createHolderObject(&ticket);
    if (object == nullptr) return -1;
    std::lock_guard<std::mutex> guard(ownPlacesMutex);
    int place = publish(ticket, object);
    if (place < 0) {
        living();
        place = publish(ticket, object);
    }
    if (place >= 0) return place;
    CloseHandle(object);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return -1;
}

// The place is freed before its object goes, for the same reason.
void InstallPlaces::give(int place) {
    if (place < 0 || place >= kPlaces) return;
    std::lock_guard<std::mutex> guard(ownPlacesMutex);
    HANDLE object = ownPlaces[place];
    if (object == nullptr) return;
    ownPlaces[place] = nullptr;
    InterlockedExchange(&shared.tickets[place], 0);
    CloseHandle(object);
}

// Frees the places of dead holders on the way. A place is freed only while it still holds the ticket found dead,
// so a place given back and taken again meanwhile stays with its new holder.
LONG InstallPlaces::living() {
    const DWORD callersError = GetLastError();
    LONG places = 0;
    for (int place = 0; place < kPlaces; ++place) {
        const LONG ticket = shared.tickets[place];
        if (ticket == 0) continue;
        if (holderLives(ticket)) ++places;
        else InterlockedCompareExchange(&shared.tickets[place], 0, ticket);
    }
    SetLastError(callersError);
    return places;
}

LONG InstallPlaces::reconcile() {
    const LONG places = living();
    InterlockedExchange(&shared.count, places);
    return places;
}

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
