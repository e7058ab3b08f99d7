#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/ndisuio/Status.h"

namespace platform {
namespace ndisuio {

// A network interface as the calling thread's network namespace knows it.
struct Adapter {
    std::uint64_t netns = 0;  // identity of the namespace (its nsfs inode)
    int index = 0;
    std::uint32_t mtu = 0;

    // NoSuchAdapter when the namespace has no interface of that name; InvalidName when no interface can have it.
    static Status find(const std::string& name, Adapter* adapter);
    // The MTU and state now of the interface with this index in the namespace of socket (any socket there).
    static Status refresh(int socket, int index, std::uint32_t* mtu, bool* up);

    // The names of the namespace's Ethernet interfaces, in the order of their indexes.
    static Status listEthernet(std::vector<std::string>* names);
    struct State {
        bool up = false;
        bool running = false;
        bool connected = false;
    };
    // The state now of the interface of that name.
    static Status stateOf(const std::string& name, State* state);

    bool sameAs(const Adapter& other) const { return netns == other.netns && index == other.index; }
};

}  // namespace ndisuio
}  // namespace platform
