#include "StandardStreams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "SignalFlag.h"

namespace duzaviv {

namespace {

constexpr std::size_t kReadyWrite = StandardStreams::kReadyWrite;

int descriptorOf(void* cookie) { return static_cast<int>(reinterpret_cast<std::intptr_t>(cookie)); }

// The stream's write: what was written, or 0 with errno set, as fopencookie asks.
ssize_t writeWhenReady(void* cookie, const char* data, std::size_t size) {
    const int descriptor = descriptorOf(cookie);
    std::size_t done = 0;
    while (done < size) {
        if (!SignalFlag::waitToWrite(descriptor)) {
            errno = EAGAIN;
            break;
        }
        const std::size_t piece = size - done < kReadyWrite ? size - done : kReadyWrite;
        const ssize_t written = write(descriptor, data + done, piece);
        if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
    }
    return static_cast<ssize_t>(done);
}

// The stream over descriptor with the buffering stdio gives it, or the old stream when none can be made.
FILE* streamOver(FILE* old, int descriptor, int buffering) {
    if (!StandardStreams::mayWait(descriptor)) return old;
    cookie_io_functions_t functions{};
    functions.write = &writeWhenReady;
    FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(descriptor)), "w", functions);
    if (stream == nullptr) return old;
    // A buffer the size of one ready write: each flush is one write.
    setvbuf(stream, nullptr, buffering, buffering == _IONBF ? 0 : kReadyWrite);
    return stream;
}

}  // namespace

bool StandardStreams::mayWait(int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return false;
    if (S_ISREG(status.st_mode)) return false;
    return !S_ISCHR(status.st_mode) || isatty(descriptor);
}

void StandardStreams::install() {
    stdout = streamOver(stdout, STDOUT_FILENO, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF);
    stderr = streamOver(stderr, STDERR_FILENO, _IONBF);
}

}  // namespace duzaviv
