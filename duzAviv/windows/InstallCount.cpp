#include "duzAviv/InstallCount.h"

namespace duzAviv {
namespace {

// Initialised, so that the 0 is stored in the file and every process maps the section's one copy of it.
volatile LONG sharedInstallCount DUZAVIV_SHARED = 0;

}  // namespace

volatile LONG* installCount() { return &sharedInstallCount; }

}  // namespace duzAviv
