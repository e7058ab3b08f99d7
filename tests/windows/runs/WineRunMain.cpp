// wine_runs.exe MODE [ARGUMENTS...]: one row of the Wine table (Rows.h), run as a Windows process against the
// installed library, its checks printed one a line; exits 0 when all held.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "Rows.h"

namespace {

struct Mode {
    const wchar_t* name;
    rows::Row row;
};

const Mode kModes[] = {
    {L"nothing-left", rows::nothingLeft},
    {L"first-open-installs", rows::firstOpenInstalls},
    {L"last-close-removes", rows::lastCloseRemoves},
    {L"two-processes", rows::twoProcessesShareTheCount},
    {L"killed-holder", rows::killedHolderGivesBack},
    {L"lone-holder-killed", rows::loneHolderKilled},
    {L"external-installer-present", rows::externalInstallerPresent},
    {L"external-installer-absent", rows::externalInstallerAbsent},
    {L"write-lock-held", rows::writeLockHeld},
    {L"reboot-required", rows::rebootRequired},
    {L"install-fails", rows::installFails},
    {L"write-lock-held-at-the-last-close", rows::writeLockHeldAtTheLastClose},
    {L"removal-fails", rows::removalFails},
    {L"clean-up", rows::cleanUp},
    {L"bind-and-ether-type", rows::bindAndEtherType},
    {L"time-outs", rows::timeOuts},
    {L"overlapped-read", rows::overlappedReadByAnotherThread},
    {L"cancel-and-close", rows::cancelAndClose},
    {L"extensions-fall-back", rows::extensionsFallBack},
    {L"rebind", rows::rebindToAnotherAdapter},
    {L"ping", rows::pingTheHost},
    {L"ping-by-address", rows::pingTheHostByAddress},
    {L"host-answers", rows::hostAnswersLikeAPeer},
    {L"hold-driver", rows::holdDriver},
    {L"hold-write-lock", rows::holdWriteLock},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::printf("usage: wine_runs MODE [ARGUMENTS...]\n");
        return 2;
    }
    for (const Mode& mode : kModes) {
        if (std::wcscmp(mode.name, argv[1]) != 0) continue;
        Checks checks;
        mode.row(checks, argc - 2, argv + 2);
        std::fflush(stdout);
        return checks.failures() == 0 ? 0 : 1;
    }
    std::printf("wine_runs: no mode %ls\n", argv[1]);
    return 2;
}
