#include "platform/internal/NamedMutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "platform/Errors.h"
#include "platform/Kernel32.h"
#include "platform/internal/Clock.h"
#include "platform/internal/FileLock.h"
#include "platform/internal/MachineRoot.h"
#include "platform/internal/ObjectFileName.h"
#include "platform/internal/Win32Error.h"

namespace platform {

// The layout of a mutex's file, the same in every process.
struct SharedMutexPage {
    std::uint32_t magic;
    // 1 when the last owner closed its process's last handle while owning; read and cleared by the next owner.
    std::uint32_t abandoned;
    pthread_mutex_t mutex;
};

namespace {

constexpr const char* kFolder = "objects/mutex/";
constexpr std::uint32_t kMagic = 0x5854554d;  // "MUTX"
constexpr off_t kHolderByte = 0;
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
// Each retry follows a closer that unlinked the file between our open and our lock; a handful is plenty.
constexpr int kAttachAttempts = 64;
constexpr long kNanosecondsPerMillisecond = 1000000L;
constexpr long kNanosecondsPerSecond = 1000000000L;
constexpr DWORD kMillisecondsPerSecond = 1000;

// A page left mapped when the last handle of the process closed, for the next object of the name.
struct KeptPage {
    dev_t device;
    ino_t inode;
    SharedMutexPage* page;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<NamedMutex>> byPath;
    std::map<std::string, KeptPage> keptPages;
    // Machine roots whose mutex folder exists already.
    std::set<std::string> preparedRoots;
};

Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

std::atomic<std::uint64_t> nextSerial{1};

// How deep the calling thread owns each mutex, by serial. Per thread, so a reused thread id inherits nothing.
std::unordered_map<std::uint64_t, unsigned>& ownedDepths() {
    thread_local std::unordered_map<std::uint64_t, unsigned> depths;
    return depths;
}

bool initialise(SharedMutexPage* page) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return false;
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    const bool ok = pthread_mutex_init(&page->mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    page->abandoned = 0;
    page->magic = kMagic;
    return ok;
}

SharedMutexPage* mapPage(int fd) {
    const int flags = fd < 0 ? MAP_SHARED | MAP_ANONYMOUS : MAP_SHARED;
    void* address = mmap(nullptr, sizeof(SharedMutexPage), PROT_READ | PROT_WRITE, flags, fd, 0);
    return address == MAP_FAILED ? nullptr : static_cast<SharedMutexPage*>(address);
}

// Whether fd is still the file that its name names (a closer may have unlinked it between our open and our lock);
// *opened receives the file's status. Mutex files are only ever unlinked, never renamed over or linked, so a file
// that still has its one link is the named one.
bool stillNamed(int fd, struct stat* opened) { return fstat(fd, opened) == 0 && opened->st_nlink != 0; }

struct Attached {
    int fd = -1;
    SharedMutexPage* page = nullptr;
    bool pageWasKept = false;
    bool existed = false;
    DWORD error = 0;
    struct stat file {};
};

// The mapping of the file, the one kept from an earlier object of the name when it is still the same file: mapping
// anew, and the first write into the new mapping, cost more than all the rest of a creation.
bool mapFile(Attached& a, const std::string& path) {
    auto& kept = registry().keptPages;
    auto found = kept.find(path);
    if (found != kept.end()) {
        if (found->second.device == a.file.st_dev && found->second.inode == a.file.st_ino) {
            a.page = found->second.page;
            a.pageWasKept = true;
            kept.erase(found);
            return true;
        }
        munmap(found->second.page, sizeof(SharedMutexPage));
        kept.erase(found);
    }
    a.page = mapPage(a.fd);
    return a.page != nullptr;
}

// With the holder byte locked exclusively: a fresh page, owned by the caller when asked, then the lock made shared.
// The file of an earlier object of the name is reused as it is, which spares the file system a new inode.
bool createFresh(Attached& a, const std::string& path, bool initialOwner) {
    if (a.file.st_size != static_cast<off_t>(sizeof(SharedMutexPage)) &&
        (ftruncate(a.fd, 0) != 0 || ftruncate(a.fd, sizeof(SharedMutexPage)) != 0))
        return false;
    if (!mapFile(a, path)) return false;
    std::memset(a.page, 0, sizeof(SharedMutexPage));
    // Nobody else can know a page that is being made, so taking its mutex never waits: a try says so.
    if (!initialise(a.page) || (initialOwner && pthread_mutex_trylock(&a.page->mutex) != 0)) return false;
    if (FileLock::tryLock(a.fd, kHolderByte, FileLock::Mode::Shared)) return true;
    // Not left on this thread's robust list when the page goes away.
    if (initialOwner) pthread_mutex_unlock(&a.page->mutex);
    return false;
}

bool openExisting(Attached& a, const std::string& path) {
    if (a.file.st_size < static_cast<off_t>(sizeof(SharedMutexPage)) || !mapFile(a, path) ||
        a.page->magic != kMagic) {
        errno = EINVAL;
        return false;
    }
    return true;
}

void detach(Attached& a) {
    if (a.page && !a.pageWasKept) munmap(a.page, sizeof(SharedMutexPage));
    if (a.fd >= 0) close(a.fd);
    a.page = nullptr;
    a.fd = -1;
}

// With the registry held.
void keep(const std::string& path, const KeptPage& page) {
    auto& kept = registry().keptPages;
    auto earlier = kept.find(path);
    if (earlier != kept.end() && earlier->second.page != page.page)
        munmap(earlier->second.page, sizeof(SharedMutexPage));
    kept[path] = page;
}

// With the registry held.
Attached attach(const std::string& path, bool initialOwner) {
    Attached a;
    for (int attempt = 0; attempt < kAttachAttempts; ++attempt) {
        a.fd = MachineRoot::open(path, O_RDWR | O_CREAT, kOwnerOnly);
        if (a.fd < 0) {
            a.error = Win32Error::fromErrno(errno, path);
            return a;
        }
        const bool alone = FileLock::tryLock(a.fd, kHolderByte, FileLock::Mode::Exclusive);
        const bool locked = alone || ((errno == EAGAIN || errno == EACCES) &&
                                      FileLock::lock(a.fd, kHolderByte, FileLock::Mode::Shared));
        if (locked && !stillNamed(a.fd, &a.file)) {
            detach(a);
            continue;
        }
        a.existed = !alone;
        if (locked && (alone ? createFresh(a, path, initialOwner) : openExisting(a, path))) return a;
        a.error = Win32Error::fromErrno(errno, path);
        detach(a);
        return a;
    }
    a.error = ERROR_GEN_FAILURE;
    return a;
}

// With the registry held. Making the folders once per root spares a creation half of its system calls.
std::string fileIn(const std::string& root, const std::string& encoded) {
    auto& prepared = registry().preparedRoots;
    if (prepared.count(root)) return root + "/" + kFolder + encoded;
    const std::string path = MachineRoot::file(kFolder + encoded);
    if (!path.empty()) prepared.insert(root);
    return path;
}

// A lock taken by pthread_mutex_clocklock, which the thread sanitizer does not intercept: told by hand, it neither
// misses the ownership (and the order it gives to what the owner does) nor takes the later unlock for a stray one.
// The wait is bounded, so the sanitizer counts it as a try, as it counts pthread_mutex_timedlock.
int clockLock(pthread_mutex_t* mutex, const timespec& deadline) {
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
#endif
    const int status = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#if defined(__SANITIZE_THREAD__)
    const bool got = status == 0 || status == EOWNERDEAD;
    __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock | (got ? 0 : __tsan_mutex_try_lock_failed), 0);
#endif
    return status;
}

timespec monotonicAfter(DWORD milliseconds) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / kMillisecondsPerSecond;
    deadline.tv_nsec += static_cast<long>(milliseconds % kMillisecondsPerSecond) * kNanosecondsPerMillisecond;
    if (deadline.tv_nsec >= kNanosecondsPerSecond) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= kNanosecondsPerSecond;
    }
    return deadline;
}

}  // namespace

NamedMutex::NamedMutex(std::string path, int fd, SharedMutexPage* page)
    : path_(std::move(path)), fd_(fd), page_(page), serial_(nextSerial.fetch_add(1)) {}

std::string NamedMutex::fileFor(const std::u16string& name) {
    const std::string encoded = ObjectFileName::encode(name);
    return encoded.empty() ? "" : MachineRoot::file(kFolder + encoded);
}

NamedMutex::Opened NamedMutex::open(const std::u16string& name, bool initialOwner) {
    Opened result = name.empty() ? openUnnamed(initialOwner) : openNamed(name, initialOwner);
    if (result.mutex && !result.existed && initialOwner) {
        ownedDepths()[result.mutex->serial_] = 1;
        result.mutex->ownedHere_ = true;
    }
    return result;
}

NamedMutex::Opened NamedMutex::openUnnamed(bool initialOwner) {
    Opened result;
    Attached a;
    a.page = mapPage(-1);
    if (!a.page || !initialise(a.page) || (initialOwner && pthread_mutex_lock(&a.page->mutex) != 0)) {
        detach(a);
        result.error = ERROR_NOT_ENOUGH_MEMORY;
        return result;
    }
    result.mutex.reset(new NamedMutex("", -1, a.page));
    return result;
}

NamedMutex::Opened NamedMutex::openNamed(const std::u16string& name, bool initialOwner) {
    Opened result;
    const std::string encoded = ObjectFileName::encode(name);
    const std::string root = MachineRoot::path();
    if (encoded.empty() || root.empty()) {
        result.error = encoded.empty() ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND;
        return result;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    std::string path = fileIn(root, encoded);
    auto known = r.byPath.find(path);
    if (known != r.byPath.end()) result.mutex = known->second.lock();
    if (result.mutex) {
        result.existed = true;
        return result;
    }
    Attached a = attach(path, initialOwner);
    if (a.error == ERROR_PATH_NOT_FOUND) {
        // The folder went away under a root of the same name: make it again.
        r.preparedRoots.erase(root);
        path = fileIn(root, encoded);
        a = attach(path, initialOwner);
    }
    if (a.error != 0) {
        result.error = a.error;
        return result;
    }
    result.mutex.reset(new NamedMutex(path, a.fd, a.page));
    result.mutex->device_ = a.file.st_dev;
    result.mutex->inode_ = a.file.st_ino;
    result.existed = a.existed;
    r.byPath[path] = result.mutex;
    return result;
}

NamedMutex::~NamedMutex() {
    std::unique_lock<std::mutex> guard;
    if (!path_.empty()) guard = std::unique_lock<std::mutex>(registry().mutex);
    giveUpOwnership();
    // A thread of ours that owns the mutex (or died owning it) has it on its robust list, which the kernel walks at
    // that thread's exit: the page must stay mapped for it, and the name must get a new file, or a later creation
    // would initialise this page again under it.
    const bool keepMapped = ownedHere_;
    if (fd_ < 0) {
        if (!keepMapped) munmap(page_, sizeof(SharedMutexPage));
        return;
    }
    // Unlocked explicitly: a mapping holds the open file description, and with it the lock, beyond close().
    FileLock::unlock(fd_, kHolderByte);
    if (keepMapped) {
        if (FileLock::tryLock(fd_, kHolderByte, FileLock::Mode::Exclusive)) MachineRoot::unlink(path_);
    } else {
        keep(path_, KeptPage{device_, inode_, page_});
    }
    close(fd_);
    auto known = registry().byPath.find(path_);
    if (known != registry().byPath.end() && known->second.expired()) registry().byPath.erase(known);
}

// The closing thread still owns the mutex: the next owner in another process learns it was abandoned.
void NamedMutex::giveUpOwnership() {
    auto& depths = ownedDepths();
    auto mine = depths.find(serial_);
    if (mine == depths.end()) return;
    depths.erase(mine);
    page_->abandoned = 1;
    ownedHere_ = false;
    pthread_mutex_unlock(&page_->mutex);
}

DWORD NamedMutex::wait(DWORD milliseconds) {
    auto& depths = ownedDepths();
    auto mine = depths.find(serial_);
    if (mine != depths.end()) {
        ++mine->second;
        return WAIT_OBJECT_0;
    }
    return acquired(acquire(milliseconds));
}

// A pthread status: 0 or EOWNERDEAD when the calling thread got the mutex, ETIMEDOUT when the time ran out.
int NamedMutex::acquire(DWORD milliseconds) {
    const int first = pthread_mutex_trylock(&page_->mutex);
    if (first != EBUSY || milliseconds == 0) return first == EBUSY ? ETIMEDOUT : first;
    if (milliseconds == INFINITE) return pthread_mutex_lock(&page_->mutex);
    Clock& clock = Clock::current();
    if (Clock::real()) {
        const timespec deadline = monotonicAfter(milliseconds);
        return clockLock(&page_->mutex, deadline);
    }
    // A virtual clock decides a finite wait at once: another try, else the clock moves on by the whole time-out.
    std::mutex local;
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(local);
    int status = EBUSY;
    clock.waitFor(lock, never, milliseconds, [&] {
        if (status == EBUSY) status = pthread_mutex_trylock(&page_->mutex);
        return status != EBUSY;
    });
    return status == EBUSY ? ETIMEDOUT : status;
}

DWORD NamedMutex::acquired(int status) {
    if (status == ETIMEDOUT) return WAIT_TIMEOUT;
    if (status != 0 && status != EOWNERDEAD) {
        SetLastError(Win32Error::fromErrno(status));
        return WAIT_FAILED;
    }
    bool abandoned = page_->abandoned != 0;
    page_->abandoned = 0;
    if (status == EOWNERDEAD) {
        pthread_mutex_consistent(&page_->mutex);
        abandoned = true;
    }
    ownedDepths()[serial_] = 1;
    ownedHere_ = true;
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

bool NamedMutex::release() {
    auto& depths = ownedDepths();
    auto mine = depths.find(serial_);
    if (mine == depths.end()) {
        SetLastError(ERROR_NOT_OWNER);
        return false;
    }
    if (--mine->second > 0) return true;
    depths.erase(mine);
    ownedHere_ = false;
    pthread_mutex_unlock(&page_->mutex);
    return true;
}

}  // namespace platform
