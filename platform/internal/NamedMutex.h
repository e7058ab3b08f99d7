#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/types.h>

#include "platform/Types.h"

namespace platform {

struct SharedMutexPage;

// A mutex object as one process sees it: a robust, process-shared pthread mutex in a page that every process holding
// a handle to the name maps from one file under the machine root ("objects/mutex/<encoded name>"), or in private
// memory when unnamed. All handles of a process to one name share one NamedMutex.
//
// A process holding a handle keeps a shared OFD lock on byte 0 of the name's file; the name exists exactly while
// someone holds that lock, so it vanishes with the last handle or the last holder's death, whatever files remain.
// Creation takes the lock exclusively first (only possible when nobody holds it), initialises the page and converts
// atomically to shared. The file itself is reused by later objects of the name; a closer that must leave the page
// mapped unlinks it under the exclusive lock, and an opener checks after locking that its file is still the named one.
// Ownership is the pthread mutex (the kernel marks it owner-died when the owning thread ends) plus a per-thread
// recursion depth.
class NamedMutex {
public:
    struct Opened {
        std::shared_ptr<NamedMutex> mutex;  // null on failure
        bool existed = false;
        DWORD error = 0;  // the Win32 error of a failure
    };

    // Create-or-open in one step. An empty name makes an unnamed mutex. When the object is new and initialOwner is
    // set, the calling thread owns it before any other process can see it.
    static Opened open(const std::u16string& name, bool initialOwner);
    // The host file behind a name under the current machine root; "" for a name that has none.
    static std::string fileFor(const std::u16string& name);

    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    ~NamedMutex();

    // WAIT_OBJECT_0 or WAIT_ABANDONED (the caller owns it then), WAIT_TIMEOUT, or WAIT_FAILED with the last error set.
    DWORD wait(DWORD milliseconds);
    // False with ERROR_NOT_OWNER when the calling thread does not own it.
    bool release();

private:
    NamedMutex(std::string path, int fd, SharedMutexPage* page);
    static Opened openUnnamed(bool initialOwner);
    static Opened openNamed(const std::u16string& name, bool initialOwner);

    int acquire(DWORD milliseconds);
    DWORD acquired(int status);
    void giveUpOwnership();

    const std::string path_;  // "" when unnamed
    const int fd_;            // -1 when unnamed
    SharedMutexPage* const page_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    // Tells this object apart from a later one at the same address in the per-thread recursion depths.
    const std::uint64_t serial_;
    // Some thread of this process took ownership and has not released it (it may have died since).
    std::atomic<bool> ownedHere_{false};
};

}  // namespace platform
