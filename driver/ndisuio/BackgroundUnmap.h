#pragma once

#include <cstddef>

namespace platform {
namespace ndisuio {

// Unmaps a closed packet socket's receive ring on a short-lived thread of its own. Once the descriptor is closed the
// mapping holds the socket's last reference, so the kernel frees the socket in that unmap, with the two waits for its
// readers that freeing a socket with a ring takes; the closing thread goes on meanwhile. The process's exit waits
// for that thread as for any other, so no socket outlives the process.
class BackgroundUnmap {
public:
    // Unmaps bytes at base on a new thread, or on this one when no thread can be started.
    static void start(void* base, std::size_t bytes);
};

}  // namespace ndisuio
}  // namespace platform
