#pragma once

// For the few thread-local variables on every read and write: the initial-exec model makes an access one load
// relative to the thread pointer, where the default model for a shared library calls __tls_get_addr. It takes room
// from the static TLS block that the loader keeps spare for libraries opened later, so keep such variables small.
#if defined(__ELF__)
#define PLATFORM_INITIAL_EXEC_TLS __attribute__((tls_model("initial-exec")))
#else
#define PLATFORM_INITIAL_EXEC_TLS
#endif
