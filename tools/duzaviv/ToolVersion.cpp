#include "ToolVersion.h"

namespace duzaviv {

const char* ToolVersion::line() { return "duzaviv " DUZAVIV_VERSION "\n"; }

}  // namespace duzaviv
