#pragma once

#include <string>

#include "Checks.h"

// The rows of the Wine table, each one a mode of wine_runs.exe ("wine_runs.exe MODE ARGUMENTS..."); the table in
// scripts/test.d/30-windows names them. Each returns what its checks found, through Checks.
namespace rows {

using Row = void (*)(Checks& checks, int argc, wchar_t** argv);

// Installation and removal, as the machine shows them.
void nothingLeft(Checks& checks, int argc, wchar_t** argv);
void firstOpenInstalls(Checks& checks, int argc, wchar_t** argv);
void lastCloseRemoves(Checks& checks, int argc, wchar_t** argv);
void twoProcessesShareTheCount(Checks& checks, int argc, wchar_t** argv);
void killedHolderGivesBack(Checks& checks, int argc, wchar_t** argv);
void loneHolderKilled(Checks& checks, int argc, wchar_t** argv);
void externalInstallerPresent(Checks& checks, int argc, wchar_t** argv);
void externalInstallerAbsent(Checks& checks, int argc, wchar_t** argv);
void writeLockHeld(Checks& checks, int argc, wchar_t** argv);
void rebootRequired(Checks& checks, int argc, wchar_t** argv);
void installFails(Checks& checks, int argc, wchar_t** argv);
void writeLockHeldAtTheLastClose(Checks& checks, int argc, wchar_t** argv);
void removalFails(Checks& checks, int argc, wchar_t** argv);

// Frames through the driver.
void bindAndEtherType(Checks& checks, int argc, wchar_t** argv);
void timeOuts(Checks& checks, int argc, wchar_t** argv);
void overlappedReadByAnotherThread(Checks& checks, int argc, wchar_t** argv);
void cancelAndClose(Checks& checks, int argc, wchar_t** argv);
void extensionsFallBack(Checks& checks, int argc, wchar_t** argv);
void rebindToAnotherAdapter(Checks& checks, int argc, wchar_t** argv);
void pingTheHost(Checks& checks, int argc, wchar_t** argv);
void pingTheHostByAddress(Checks& checks, int argc, wchar_t** argv);
void hostAnswersLikeAPeer(Checks& checks, int argc, wchar_t** argv);

// Not a row: takes whatever a broken-off row left off the machine, so that the next row starts clean.
void cleanUp(Checks& checks, int argc, wchar_t** argv);

// Children the rows start: they hold something until told to let go.
void holdDriver(Checks& checks, int argc, wchar_t** argv);
void holdWriteLock(Checks& checks, int argc, wchar_t** argv);

}  // namespace rows
