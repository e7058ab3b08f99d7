#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace duzaviv {

// Ctrl-C, SIGTERM, SIGHUP and SIGQUIT as a flag that the command's loops look at between steps, so that each of them
// ends the command through its normal path and closes its connection; and a wait that ends early when it is raised.
// The signals are blocked in every thread and taken by one thread of our own with sigwait, so that no system call
// of the library ever sees EINTR and nothing runs in a signal handler.
class SignalFlag {
public:
    // Call before any other thread starts (threads inherit the blocked set); safe to call more than once.
    static void install();
    static bool raised();
    // Waits up to milliseconds; true when a signal came before or during the wait.
    static bool waitFor(unsigned int milliseconds);
    // Waits, without limit, until descriptor is ready for events (poll's POLLIN, POLLOUT) or a signal comes, both in
    // one poll, so that a reader of a pipe nobody writes still ends on the signal. True when the descriptor is ready.
    static bool waitForDescriptor(int descriptor, short events);
    // Waits up to milliseconds until done is true or a stop signal comes, holding no descriptor: the thread that
    // sets done calls wake() after. True when done.
    static bool waitUntil(const std::atomic<bool>& done, unsigned int milliseconds);
    static void wake();
    // Waits until descriptor takes a write (poll's POLLOUT) without limit until a stop signal comes, and after one for
    // at most a short grace counted from it, so that output nobody reads never holds a stopped command. Also bounded
    // on the signal thread, which must go on taking signals. True when the descriptor is ready.
    static bool waitToWrite(int descriptor);
    // Raises the flag by itself once the steady clock (CLOCK_MONOTONIC, in nanoseconds) reaches steadyNs, as if a
    // signal came then, so that a command with a time limit ends through the same path, also while it waits for input.
    static void raiseAt(std::uint64_t steadyNs);
    // From now on SIGQUIT runs action on the signal thread instead of raising the flag, as ping prints its figures
    // so far and goes on. An empty action gives SIGQUIT back to the flag.
    static void onQuit(std::function<void()> action);
};

}  // namespace duzaviv
