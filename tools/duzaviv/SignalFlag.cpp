#include "SignalFlag.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

namespace duzaviv {

namespace {

volatile std::sig_atomic_t signalled = 0;
int wakePipe[2] = {-1, -1};

void onSignal(int) {
    signalled = 1;
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already wakes every waiter, so a failed write loses nothing.
    if (wakePipe[1] >= 0 && write(wakePipe[1], &byte, 1) < 0) {
    }
    errno = savedErrno;
}

}  // namespace

void SignalFlag::install() {
    if (wakePipe[0] >= 0) return;
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool SignalFlag::raised() { return signalled != 0; }

bool SignalFlag::waitFor(unsigned int milliseconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!raised()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd wake{wakePipe[0], POLLIN, 0};
        // Without a pipe poll just sleeps; the flag is looked at again after each return.
        poll(&wake, wakePipe[0] >= 0 ? 1 : 0, static_cast<int>(left));
    }
    return true;
}

}  // namespace duzaviv
