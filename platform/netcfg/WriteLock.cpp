#include "platform/netcfg/WriteLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Kernel32.h"
#include "platform/internal/Clock.h"
#include "platform/internal/MachineRoot.h"
#include "platform/internal/Win32Error.h"
#include "platform/setupapi/HostFiles.h"

namespace platform {

namespace {

constexpr const char* kLockFile = "netcfg/writelock";
// How often a waiter looks again, in milliseconds.
constexpr DWORD kPollInterval = 50;
constexpr std::size_t kMaxDescription = 4096;

int openLockFile(const std::string& path) {
    return MachineRoot::open(path, O_RDWR | O_CREAT, S_IRUSR | S_IWUSR);
}

int tryLock(int fd, int mode) {
    int result;
    do result = ::flock(fd, mode | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result;
}

// The system's reason for the failure, in the last error, so a caller can tell a shortage of descriptors.
WriteLock::Outcome failedBecause(int cause) {
    SetLastError(Win32Error::fromErrno(cause));
    return WriteLock::Outcome::Failed;
}

}  // namespace

WriteLock::~WriteLock() { release(); }

std::string WriteLock::path() { return MachineRoot::file(kLockFile); }

std::u16string WriteLock::readHolder(int fd) {
    char buffer[kMaxDescription];
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
    return got > 0 ? HostFiles::widen(std::string(buffer, static_cast<std::size_t>(got))) : std::u16string();
}

WriteLock::Outcome WriteLock::acquire(DWORD timeoutMs, const std::u16string& description, std::u16string& holder) {
    holder.clear();
    if (held()) return Outcome::Acquired;
    errno = 0;
    const std::string file = path();
    if (file.empty()) return failedBecause(errno != 0 ? errno : ENOENT);
    const int fd = openLockFile(file);
    if (fd < 0) return failedBecause(errno);
    Clock& clock = Clock::current();
    const std::uint64_t start = clock.now();
    for (;;) {
        if (tryLock(fd, LOCK_EX) == 0) break;
        if (errno != EWOULDBLOCK) {
            const int cause = errno;
            ::close(fd);
            return failedBecause(cause);
        }
        const std::uint64_t waited = clock.now() - start;
        if (waited >= timeoutMs) {
            holder = readHolder(fd);
            ::close(fd);
            return Outcome::HeldByOther;
        }
        clock.sleep(static_cast<DWORD>(std::min<std::uint64_t>(kPollInterval, timeoutMs - waited)));
    }
    const std::string text = HostFiles::narrow(description.substr(0, kMaxDescription / 4));
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        const int cause = errno != 0 ? errno : ENOSPC;
        ::close(fd);
        return failedBecause(cause);
    }
    fd_ = fd;
    return Outcome::Acquired;
}

void WriteLock::release() {
    if (fd_ < 0) return;
    // Emptied first, so nobody reads a stale holder once the kernel lets the lock go.
    const bool emptied = ::ftruncate(fd_, 0) == 0;
    (void)emptied;
    ::close(fd_);
    fd_ = -1;
}

bool WriteLock::isLocked(std::u16string& holder) {
    holder.clear();
    const std::string file = path();
    const int fd = file.empty() ? -1 : openLockFile(file);
    if (fd < 0) return false;
    const bool locked = tryLock(fd, LOCK_SH) != 0 && errno == EWOULDBLOCK;
    if (locked) holder = readHolder(fd);
    ::close(fd);
    return locked;
}

}  // namespace platform
