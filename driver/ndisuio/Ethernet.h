#pragma once

#include "contract/Ethernet.h"

namespace platform {
namespace ndisuio {

// The Ethernet frame as the driver's engine reads and writes it: the numbers the library and the tool use too.
namespace ethernet = ::contract::ethernet;

}  // namespace ndisuio
}  // namespace platform
