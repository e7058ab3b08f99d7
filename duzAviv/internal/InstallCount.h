#pragma once

#include "duzAviv/Win32.h"

namespace duzAviv {

// The number of open NdisDriver objects in the whole system: one value shared by every process that loads the
// library, 0 before the first open. Null when the shared section cannot be used; GetLastError() tells why.
volatile LONG* installCount();

// The places behind the count. Each open object holds one place, which the system gives back when the process
// holding it ends, however it ends; the count is set from the places of living processes whenever it changes.
// Callers that take or give places hold the close marker.
class InstallPlaces {
public:
    // A place for a new holder; -1 with GetLastError() set when none can be had.
    static int take();
    static void give(int place);
    // Places held by living processes; -1 with GetLastError() set when they cannot be counted.
    static LONG living();
    // Sets the count to the living places and returns it; -1 when they cannot be counted.
    static LONG reconcile();

    // Marks an install in progress for as long as this process lives or until it ends.
    static bool beginInstall();
    static void endInstall();
    // Whether another living process has an install in progress.
    static bool othersInstalling();
};

}  // namespace duzAviv
