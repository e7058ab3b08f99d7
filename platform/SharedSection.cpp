#include "platform/internal/SharedSection.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/Advapi32.h"
#include "platform/Errors.h"
#include "platform/Kernel32.h"
#include "platform/internal/StateReport.h"
#include "platform/internal/FileLock.h"
#include "platform/internal/MachineRoot.h"
#include "platform/internal/Win32Error.h"

namespace platform {
namespace {

constexpr const char* kSectionFile = "shared/section";
// Which file the processes that map the section count in: "<device> <inode>\n", written by the first mapper. Every
// mapper holds byte 0 of it shared for as long as it has the section mapped.
constexpr const char* kIdentityFile = "shared/section.identity";
constexpr off_t kIdentityHolderByte = 0;

// The file's layout: a header that tells a section from any other file, then the value.
struct SectionLayout {
    std::uint32_t magic;
    std::uint32_t version;
    LONG value;
};
constexpr std::uint32_t kMagic = 0x43535a44;  // "DZSC"
constexpr std::uint32_t kVersion = 1;
// The file holds exactly one page; a file of any other size is not one of ours.
constexpr std::size_t kSectionSize = 4096;
static_assert(sizeof(SectionLayout) <= kSectionSize, "the layout fits the page");

// Lock bytes, beyond the layout's meaning: every process with the section mapped holds the mapper byte shared (the
// first one holds it exclusively while it resets); an install in progress holds the installer byte; each place is
// one byte from kFirstPlace on. Locks may lie past the end of the file.
constexpr off_t kMapperByte = 0;
constexpr off_t kInstallerByte = 1;
constexpr off_t kFirstPlace = 64;
constexpr int kPlaces = 4096;
// A first mapper that died before its section was ready leaves a file for us to reset.
constexpr int kAttachAttempts = 8;

struct Section {
    int fd = -1;
    int identityFd = -1;
    volatile SectionLayout* layout = nullptr;
    std::set<int> places;  // held by this process
    int installs = 0;      // marked by this process
};

struct Sections {
    std::mutex mutex;
    // By machine root; mapped until the process ends, so the shared lock lasts as long as the mapping.
    std::map<std::string, Section> byRoot;
};

Sections& sections() {
    static Sections* instance = new Sections;
    return *instance;
}

volatile SectionLayout* mapLayout(int fd) {
    void* address = mmap(nullptr, kSectionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : static_cast<volatile SectionLayout*>(address);
}

// "" when fd holds a whole section, else why not; a section is never mapped before this said yes.
std::string unusableBecause(int fd, bool checkHeader, volatile SectionLayout* layout) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return "it is not a regular file";
    if (info.st_size != static_cast<off_t>(kSectionSize))
        return "it holds " + std::to_string(info.st_size) + " bytes, not " + std::to_string(kSectionSize);
    if (checkHeader && (layout->magic != kMagic || layout->version != kVersion))
        return "it is not a duzAviv section of version " + std::to_string(kVersion);
    return "";
}

bool reset(int fd, volatile SectionLayout** layout) {
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, kSectionSize) != 0) return false;
    *layout = mapLayout(fd);
    if (!*layout) return false;
    (*layout)->value = 0;
    (*layout)->version = kVersion;
    __atomic_store_n(&(*layout)->magic, kMagic, __ATOMIC_RELEASE);
    return true;
}

std::string identityOf(const struct stat& info) {
    return std::to_string(static_cast<unsigned long long>(info.st_dev)) + " " +
           std::to_string(static_cast<unsigned long long>(info.st_ino)) + "\n";
}

std::string contentOf(int fd) {
    std::string text;
    char chunk[128];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, chunk, sizeof chunk, at);
        if (got <= 0 || text.size() > sizeof chunk) return text;
        text.append(chunk, static_cast<std::size_t>(got));
        at += got;
    }
}

// Whether the section file fd is the one the processes that map the section count in; on success *identityFd holds
// the record's holder byte shared. A file put in the section's place while a process still counts in the one it
// replaced is refused: a count begun afresh in it would let the driver be removed under that process. A record
// nobody holds is stale, and the first mapper writes its own. On failure errno says why: EUCLEAN for a record that
// names another file, the system's own error for a record that cannot be opened.
bool identityAgrees(int fd, bool first, int* identityFd, std::string* why) {
    const std::string recordPath = MachineRoot::file(kIdentityFile);
    const int record = recordPath.empty() ? -1 : MachineRoot::open(recordPath, O_RDWR | O_CREAT);
    struct stat info {};
    if (record < 0 || fstat(fd, &info) != 0) {
        const int cause = errno;
        *why = "its identity record " + recordPath + " cannot be used: " + std::strerror(cause);
        if (record >= 0) close(record);
        errno = cause;
        return false;
    }
    const std::string ours = identityOf(info);
    const std::string recorded = contentOf(record);
    bool agrees = recorded == ours;
    if (!agrees && first && FileLock::tryLock(record, kIdentityHolderByte, FileLock::Mode::Exclusive)) {
        agrees = ftruncate(record, 0) == 0 && pwrite(record, ours.data(), ours.size(), 0) ==
                                                   static_cast<ssize_t>(ours.size());
    }
    if (!agrees || !FileLock::tryLock(record, kIdentityHolderByte, FileLock::Mode::Shared)) {
        *why = "it is not the file that the processes using the driver count in (" + recordPath +
               " names another); it was put in place of that one";
        close(record);
        errno = EUCLEAN;
        return false;
    }
    *identityFd = record;
    return true;
}

// Maps the section file; the first mapper on the machine makes it afresh before it lets anyone else in.
bool attach(const std::string& path, Section* out, std::string* why) {
    for (int attempt = 0; attempt < kAttachAttempts; ++attempt) {
        const int fd = MachineRoot::open(path, O_RDWR | O_CREAT);
        if (fd < 0) {
            *why = errno == EUCLEAN ? "it is not a regular file of the root's owner with one name" : std::strerror(errno);
            return false;
        }
        volatile SectionLayout* layout = nullptr;
        if (FileLock::tryLock(fd, kMapperByte, FileLock::Mode::Exclusive)) {
            struct stat info {};
            if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
                *why = "it is not a regular file";
            } else if (identityAgrees(fd, true, &out->identityFd, why)) {
                if (reset(fd, &layout) && FileLock::tryLock(fd, kMapperByte, FileLock::Mode::Shared)) {
                    out->fd = fd;
                    out->layout = layout;
                    return true;
                }
                *why = std::strerror(errno);
            }
        } else if ((errno == EAGAIN || errno == EACCES) && FileLock::lock(fd, kMapperByte, FileLock::Mode::Shared)) {
            *why = unusableBecause(fd, false, nullptr);
            layout = why->empty() ? mapLayout(fd) : nullptr;
            if (layout) *why = unusableBecause(fd, true, layout);
            if (layout && why->empty()) identityAgrees(fd, false, &out->identityFd, why);
            if (layout && why->empty()) {
                out->fd = fd;
                out->layout = layout;
                return true;
            }
        } else {
            *why = std::strerror(errno);
        }
        const int cause = errno;
        if (layout) munmap(const_cast<SectionLayout*>(layout), kSectionSize);
        if (out->identityFd >= 0) close(out->identityFd);
        out->identityFd = -1;
        close(fd);
        errno = cause;
    }
    return false;
}

// Told once for each file and reason: every step of a sequence asks for the section again.
void tell(const std::string& path, const std::string& why, DWORD error) {
    static std::set<std::string>* told = new std::set<std::string>;
    if (told->insert(path + "\n" + why).second)
        StateReport::tell("the shared section " + path + " cannot be used: " + why);
    SetLastError(error);
}

// With the sections held: this process's section of the current root, mapped on first use; null when unusable.
Section* current(bool checked) {
    errno = 0;
    const std::string path = MachineRoot::file(kSectionFile);
    if (path.empty()) {
        SetLastError(errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    Sections& s = sections();
    auto known = s.byRoot.find(path);
    if (known == s.byRoot.end()) {
        Section section;
        std::string why;
        if (!attach(path, &section, &why)) {
            tell(path, why, errno == EMFILE || errno == ENFILE ? Win32Error::fromErrno(errno) : ERROR_INVALID_DATA);
            return nullptr;
        }
        known = s.byRoot.emplace(path, section).first;
    }
    if (checked) {
        const std::string why = unusableBecause(known->second.fd, true, known->second.layout);
        if (!why.empty()) {
            tell(path, why + " (it changed while mapped)", ERROR_INVALID_DATA);
            return nullptr;
        }
    }
    return &known->second;
}

bool setLock(int fd, off_t byte, short type) {
    struct flock request {};
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = byte;
    request.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &request) == 0;
}

// Bytes in [from, to) locked by other open descriptions: each lock found splits the range into two more to ask.
bool lockedByOthers(int fd, off_t from, off_t to, LONG* count) {
    if (from >= to) return true;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = from;
    probe.l_len = to - from;
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
    if (probe.l_type == F_UNLCK) return true;
    const off_t start = probe.l_start > from ? probe.l_start : from;
    const off_t end = probe.l_len == 0 || probe.l_start + probe.l_len > to ? to : probe.l_start + probe.l_len;
    *count += static_cast<LONG>(end - start);
    return lockedByOthers(fd, from, start, count) && lockedByOthers(fd, end, to, count);
}

}  // namespace

volatile LONG* SharedSectionValue() {
    Sections& s = sections();
    std::lock_guard<std::mutex> guard(s.mutex);
    Section* section = current(true);
    return section ? &section->layout->value : nullptr;
}

int SectionPlaces::take() {
    Sections& s = sections();
    std::lock_guard<std::mutex> guard(s.mutex);
    Section* section = current(false);
    if (!section) return -1;
    for (int place = 0; place < kPlaces; ++place) {
        if (section->places.count(place)) continue;
        if (setLock(section->fd, kFirstPlace + place, F_WRLCK)) {
            section->places.insert(place);
            return place;
        }
        if (errno != EAGAIN && errno != EACCES) {
            SetLastError(Win32Error::fromErrno(errno));
            return -1;
        }
    }
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return -1;
}

void SectionPlaces::give(int place) {
    Sections& s = sections();
    std::lock_guard<std::mutex> guard(s.mutex);
    Section* section = current(false);
    if (!section || !section->places.erase(place)) return;
    setLock(section->fd, kFirstPlace + place, F_UNLCK);
}

LONG SectionPlaces::living() {
    Sections& s = sections();
    std::lock_guard<std::mutex> guard(s.mutex);
    Section* section = current(false);
    if (!section) return -1;
    LONG count = static_cast<LONG>(section->places.size());
    if (!lockedByOthers(section->fd, kFirstPlace, kFirstPlace + kPlaces, &count)) {
        SetLastError(Win32Error::fromErrno(errno));
        return -1;
    }
    return count;
}

bool SectionPlaces::beginInstall() {
    Sections& s = sections();
    std::lock_guard<std::mutex> guard(s.mutex);
    Section* section = current(false);
    if (!section) return false;
    if (section->installs == 0 && !setLock(section->fd, kInstallerByte, F_WRLCK)) {
        SetLastError(Win32Error::fromErrno(errno));
        return false;
    }
    ++section->installs;
    return true;
}

void SectionPlaces::endInstall() {
    Sections& s = sections();
    std::lock_guard<std::mutex> guard(s.mutex);
    Section* section = current(false);
    if (!section || section->installs == 0) return;
    if (--section->installs == 0) setLock(section->fd, kInstallerByte, F_UNLCK);
}

bool SectionPlaces::othersInstalling() {
    Sections& s = sections();
    std::lock_guard<std::mutex> guard(s.mutex);
    Section* section = current(false);
    LONG count = 0;
    return section && lockedByOthers(section->fd, kInstallerByte, kInstallerByte + 1, &count) && count > 0;
}

}  // namespace platform
