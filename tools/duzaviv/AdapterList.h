#pragma once

#include <string>
#include <vector>

#include "duzAviv/NdisDriver.h"

namespace duzaviv {

// The adapters the driver can bind to, as tcpdump -D lists interfaces: the usable ones first (up, running,
// connected), each numbered, with its state in tcpdump's words.
class AdapterList {
public:
    // The list through a connection of its own; throws ToolError when the driver cannot give it.
    static std::vector<duzAviv::AdapterBinding> query();
    // The lines in tcpdump's order: "1.eth0 [Up, Running, Connected]".
    static std::string lines(std::vector<duzAviv::AdapterBinding> adapters);
    // The adapter's name as the tool takes it: its device name without the "\DEVICE\" of the driver's form.
    static std::string nameOf(const duzAviv::AdapterBinding& adapter);
};

}  // namespace duzaviv
