#include "duzAviv/InstallCount.h"

#include "platform/SharedSection.h"

namespace duzAviv {

// The platform layer maps one file of the machine root into every process, as Windows shares a DLL section.
volatile LONG* installCount() { return platform::SharedSectionValue(); }

}  // namespace duzAviv
