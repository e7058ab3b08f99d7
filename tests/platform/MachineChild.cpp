/*
 * Starts a helper program and exchanges text lines with it over one socket pair that serves as its
 * standard input and output. A command goes out with send() and its reply is collected by
 * answer(); ask() does both. The child ends through finish(), which asks it to exit, or kill().
 * Either way it is reaped and pid_ becomes -1, so the destructor kills only a child that has not
 * been reaped.
 */
#include "MachineChild.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace platform_testing {
namespace {

constexpr const char* kNoAnswer = "(no answer)";
constexpr std::size_t kReadChunk = 256;
constexpr useconds_t kReapPollMicroseconds = 1000;

}  // namespace

MachineChild::MachineChild() {
    int ends[2];
    // Close-on-exec drops both original ends in the child, while the dup2 copies stay open because
    // they do not inherit the flag.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair failed");
    char* const argv[] = {const_cast<char*>(MACHINE_CHILD_PATH), nullptr};
    pid_ = fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls until exec.
        dup2(ends[1], STDIN_FILENO);
        dup2(ends[1], STDOUT_FILENO);
        execv(MACHINE_CHILD_PATH, argv);
        _exit(127);
    }
    // Without this close the parent would hold the child's end open itself and never read
    // end-of-file after the child dies.
    close(ends[1]);
    socket_ = ends[0];
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

MachineChild::~MachineChild() {
    if (pid_ > 0) kill();
    if (socket_ >= 0) close(socket_);
}

void MachineChild::send(const std::string& command) {
    const std::string line = command + "\n";
    // MSG_NOSIGNAL: a child that died must fail the test, not kill it with SIGPIPE.
    (void)::send(socket_, line.data(), line.size(), MSG_NOSIGNAL);
}

// The limit covers the whole wait, not each read. Bytes after the newline stay in pending_ for the
// next call.
std::string MachineChild::answer(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            const std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return kNoAnswer;
        pollfd ready{socket_, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return kNoAnswer;
        char chunk[kReadChunk];
        const ssize_t got = read(socket_, chunk, sizeof chunk);
        if (got <= 0) return kNoAnswer;
        pending_.append(chunk, static_cast<std::size_t>(got));
    }
}

std::string MachineChild::ask(const std::string& command, std::chrono::milliseconds limit) {
    send(command);
    return answer(limit);
}

void MachineChild::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    reap();
}

// Gives the exit code, or -1 when there is no child, a signal ended it or the time ran out.
int MachineChild::finish() {
    if (pid_ <= 0) return -1;
    send("exit");
    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill();
            return -1;
        }
        usleep(kReapPollMicroseconds);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void MachineChild::reap() {
    int status = 0;
    // A signal can interrupt the wait; giving up then would leave a zombie.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace platform_testing
