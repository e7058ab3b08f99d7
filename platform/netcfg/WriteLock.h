#pragma once

#include <string>

#include "platform/Types.h"

namespace platform {

// The network configuration's machine-wide write lock: an flock on a file in the machine root, so the kernel drops
// it when its holder dies. The file holds the holder's description while it is held.
class WriteLock {
public:
    WriteLock() = default;
    ~WriteLock();
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    enum class Outcome { Acquired, HeldByOther, Failed };

    // Waits up to timeoutMs (on the platform clock) for the lock; on HeldByOther, holder names who has it.
    Outcome acquire(DWORD timeoutMs, const std::u16string& description, std::u16string& holder);
    void release();
    bool held() const { return fd_ >= 0; }

    // Whether anybody (this object included) holds the lock, and who.
    static bool isLocked(std::u16string& holder);

private:
    static std::string path();
    static std::u16string readHolder(int fd);

    int fd_ = -1;
};

}  // namespace platform
