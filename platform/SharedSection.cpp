#include "platform/SharedSection.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/internal/FileLock.h"
#include "platform/internal/MachineRoot.h"

namespace platform {
namespace {

constexpr const char* kSectionFile = "shared/section";
// The value sits at offset 0 of one page.
constexpr std::size_t kSectionSize = 4096;
// Every process with the section mapped holds this byte shared; the first one holds it exclusively while it resets.
constexpr off_t kMapperByte = 0;
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
// Only a first mapper that died between its reset and its mapping leaves a short file behind for us to retry on.
constexpr int kAttachAttempts = 8;

struct Sections {
    std::mutex mutex;
    // By machine root; mapped until the process ends, so the shared lock lasts as long as the mapping.
    std::map<std::string, volatile LONG*> byRoot;
    LONG processLocal = 0;
};

Sections& sections() {
    static Sections* instance = new Sections;
    return *instance;
}

volatile LONG* mapValue(int fd) {
    void* address = mmap(nullptr, kSectionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : static_cast<volatile LONG*>(address);
}

bool longEnough(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && info.st_size >= static_cast<off_t>(kSectionSize);
}

// Maps the section file; the first mapper on the machine zeroes it before it lets anyone else in.
volatile LONG* attach(const std::string& path) {
    for (int attempt = 0; attempt < kAttachAttempts; ++attempt) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kOwnerOnly);
        if (fd < 0) return nullptr;
        if (FileLock::tryLock(fd, kMapperByte, FileLock::Mode::Exclusive)) {
            const bool reset = ftruncate(fd, 0) == 0 && ftruncate(fd, kSectionSize) == 0;
            volatile LONG* value = reset ? mapValue(fd) : nullptr;
            if (value && FileLock::tryLock(fd, kMapperByte, FileLock::Mode::Shared)) return value;
        } else if ((errno == EAGAIN || errno == EACCES) && FileLock::lock(fd, kMapperByte, FileLock::Mode::Shared) &&
                   longEnough(fd)) {
            volatile LONG* value = mapValue(fd);
            if (value) return value;
        }
        close(fd);
    }
    return nullptr;
}

}  // namespace

volatile LONG* SharedSectionValue() {
    const std::string path = MachineRoot::file(kSectionFile);
    Sections& s = sections();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (path.empty()) return &s.processLocal;
    auto known = s.byRoot.find(path);
    if (known != s.byRoot.end()) return known->second;
    volatile LONG* value = attach(path);
    if (!value) {
        std::fprintf(stderr, "duzAviv: cannot map the shared section %s: %s; its value stays in this process\n",
                     path.c_str(), std::strerror(errno));
        return &s.processLocal;
    }
    s.byRoot.emplace(path, value);
    return value;
}

}  // namespace platform
