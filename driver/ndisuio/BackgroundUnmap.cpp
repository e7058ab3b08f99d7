#include "driver/ndisuio/BackgroundUnmap.h"

#include <sys/mman.h>

#include <system_error>
#include <thread>

namespace platform {
namespace ndisuio {

void BackgroundUnmap::start(void* base, std::size_t bytes) {
    try {
        std::thread([base, bytes] { munmap(base, bytes); }).detach();
    } catch (const std::system_error&) {
        munmap(base, bytes);
    }
}

}  // namespace ndisuio
}  // namespace platform
