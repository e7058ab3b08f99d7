#pragma once

// For the steps between a caller's ReadFile or WriteFile and the system call it makes. The kernel's own calls replace
// the processor's return predictions, so after the system call every frame still on the stack costs a mispredicted
// return (SystemCall.h makes the first of them an ordinary one), 5 to 15 ns each here; those steps are folded into as
// few frames as the virtual calls between the layers allow. Only for functions used in their own unit or defined in a
// header.
#if defined(__GNUC__)
#define PLATFORM_FLAT inline __attribute__((always_inline))
#else
#define PLATFORM_FLAT inline
#endif

// For the rare rest of a step on that path (a handle that the thread has not cached, a ring found empty): kept out of
// line, so that the common path saves no registers and sets up no stack for it.
#if defined(__GNUC__)
#define PLATFORM_OUT_OF_LINE __attribute__((noinline))
#else
#define PLATFORM_OUT_OF_LINE
#endif
