#pragma once

#include <cstddef>

#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>

#include "platform/internal/CallDepth.h"

namespace platform {

// The system calls of the frame path, made in the caller's own frame instead of through libc, for two costs that
// libc's wrapper adds and that a caller pays on every frame:
// - In a process with more than one thread, libc's send enables and disables asynchronous cancellation around the
//   call: a call, a frame and a locked exchange on each side of it.
// - The kernel's own calls leave its return addresses on top of the processor's return predictions. The first
//   return after the system call that takes one of them is predicted into the kernel's half of the address space,
//   and on the AMD machines under a hypervisor that this was measured on, that one return cost about 600 ns after a
//   2 us send on a veth pair (70 ns after getppid). So after the call, predictions of our own are pushed for the
//   returns that follow: each of those is then an ordinary misprediction, a few nanoseconds.
// Calls made here are not thread cancellation points.
class SystemCall {
public:
    // send(fd, data, size, 0): the count of bytes sent, or minus the errno value.
    PLATFORM_FLAT static long send(int fd, const void* data, std::size_t size);

private:
    // One prediction for each of this many returns; a caller's returns past them pay the kernel's address again.
    static constexpr int kPushedPredictions = 16;
    // Pushing a prediction is a call that never returns, which a shadow stack (CET) would take for an attack: the
    // pushes are made only in a process that runs without one. False until the library's initialisation has looked.
    static const bool pushesPredictions_;

    PLATFORM_FLAT static void pushReturnPredictions();
};

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__CET__)

long SystemCall::send(int fd, const void* data, std::size_t size) {
    long result = SYS_sendto;
    register long flags __asm__("r10") = 0;
    register long address __asm__("r8") = 0;
    register long addressLength __asm__("r9") = 0;
    __asm__ volatile("syscall"
                     : "+a"(result)
                     : "D"(static_cast<long>(fd)), "S"(data), "d"(size), "r"(flags), "r"(address), "r"(addressLength)
                     : "rcx", "r11", "memory");
    pushReturnPredictions();
    return result;
}

void SystemCall::pushReturnPredictions() {
    if (!pushesPredictions_) return;
    // Each call pushes the address of the int3 after it as the next return's prediction, and the lea drops the
    // return address from the stack again. The stack pointer first steps over the 128-byte red zone, where the
    // caller may keep values below it.
    __asm__ volatile(
        "lea -128(%%rsp), %%rsp\n\t"
        ".rept %c0\n\t"
        "call 1f\n\t"
        "int3\n"
        "1:\n\t"
        "lea 8(%%rsp), %%rsp\n\t"
        ".endr\n\t"
        "lea 128(%%rsp), %%rsp"
        :
        : "i"(kPushedPredictions)
        : "memory");
}

#else

long SystemCall::send(int fd, const void* data, std::size_t size) {
    const long sent = ::send(fd, data, size, 0);
    return sent < 0 ? -errno : sent;
}

void SystemCall::pushReturnPredictions() {}

#endif

}  // namespace platform
