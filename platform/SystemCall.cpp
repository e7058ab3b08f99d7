#include "platform/internal/SystemCall.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

// arch_prctl's question for the shadow stack's state (Linux 6.6 and later); older kernels refuse it, and have none.
constexpr int kArchShadowStackStatus = 0x5005;

bool runsWithoutShadowStack() {
#if defined(__x86_64__)
    unsigned long features = 0;
    if (syscall(SYS_arch_prctl, kArchShadowStackStatus, &features) != 0) return true;
    return features == 0;
#else
    return true;
#endif
}

}  // namespace

const bool SystemCall::pushesPredictions_ = runsWithoutShadowStack();

}  // namespace platform
