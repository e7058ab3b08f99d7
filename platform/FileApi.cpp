// kernel32: opening files and devices, copying and deleting files, file attributes and the system folders.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

#include "platform/internal/Device.h"
#include "platform/Errors.h"
#include "platform/Kernel32.h"
#include "platform/internal/DeviceHandle.h"
#include "platform/internal/FileHandle.h"
#include "platform/internal/HandleTable.h"
#include "platform/internal/LibLoader.h"
#include "platform/internal/MachineRoot.h"
#include "platform/internal/Text.h"
#include "platform/internal/Win32Error.h"
#include "platform/internal/WindowsPath.h"

using namespace platform;

namespace {

// Access bits outside these two make CreateFileW refuse a file; devices get their access bits
// unchecked.
constexpr DWORD kKnownAccess = GENERIC_READ | GENERIC_WRITE;
// Attributes and flags that a file opened here honours; FILE_ATTRIBUTE_TEMPORARY and the scan hints change nothing
// but speed on Windows either.
constexpr DWORD kKnownFlags = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL |
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OVERLAPPED | FILE_FLAG_WRITE_THROUGH |
                              FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_SEQUENTIAL_SCAN;
// Both bits must be present for a shared lock; FILE_SHARE_DELETE plays no part in the choice.
constexpr DWORD kFullSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The process umask still takes its bits away from this and from kReadOnlyMode when a file is
// created.
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kReadOnlyMode = 0444;
// Strips the file type from st_mode before it is handed to fchmod.
constexpr mode_t kPermissionBits = 07777;
// Creation may race a deletion by another process; after this many rounds the last answer stands.
constexpr int kCreateRounds = 8;
constexpr std::size_t kCopyChunk = 64 * 1024;
constexpr const char16_t* kWindowsFolder = u"C:\\Windows";
constexpr const char16_t* kSystemFolder = u"C:\\Windows\\System32";
constexpr const char* kOwnExecutable = "/proc/self/exe";

// For calls that return a handle, whose failure value is INVALID_HANDLE_VALUE and not null.
HANDLE fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

BOOL failed(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Looks the device up, asks whether it is available, and only then opens it. The shared pointer
// keeps the device alive through the call even if another thread removes it from the registry
// meanwhile.
HANDLE openDevice(const std::u16string& name, DWORD access, DWORD flags) {
    const auto device = DeviceRegistry::find(name);
    if (!device) return fail(ERROR_FILE_NOT_FOUND);
    const DWORD availability = device->availability();
    if (availability != ERROR_SUCCESS) return fail(availability);
    // Stands as the reason if the device returns no file and leaves the error unset.
    DWORD error = ERROR_GEN_FAILURE;
    auto file = device->open(access, flags, &error);
    if (!file) return fail(error);
    HANDLE handle = HandleTable::insert(std::make_shared<DeviceHandle>(std::move(file), (flags & FILE_FLAG_OVERLAPPED) != 0));
    if (!handle) return fail(ERROR_NOT_ENOUGH_MEMORY);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

// Translates access bits and flags into open(2) flags. With neither read nor write asked for, the
// descriptor is opened read-only, because POSIX open has no mode without access.
int openMode(DWORD access, DWORD flags) {
    int mode = O_CLOEXEC;
    const bool read = access & GENERIC_READ;
    const bool write = access & GENERIC_WRITE;
    mode |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    // Each write then returns only after its data has reached the storage, which is what
    // write-through promises.
    if (flags & FILE_FLAG_WRITE_THROUGH) mode |= O_DSYNC;
    return mode;
}

// One atomic create-or-open: the descriptor, whether the file existed before, or -1 with errno set.
int createOrOpen(const std::string& path, int mode, mode_t permissions, DWORD disposition, bool* existed) {
    *existed = false;
    // These two never create, so success itself proves that the file was there. Truncation is left
    // to openFile, which must pass the sharing check first.
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
        *existed = true;
        return MachineRoot::open(path, mode);
    }
    // O_EXCL makes the existence test and the creation one step, so of two racing callers only one
    // succeeds and the other gets EEXIST.
    if (disposition == CREATE_NEW) return MachineRoot::open(path, mode | O_CREAT | O_EXCL, permissions);
    int descriptor = -1;
    for (int round = 0; round < kCreateRounds; ++round) {
        // The exclusive attempt comes first because a plain O_CREAT would not tell whether the
        // file was new, and openFile needs that for truncation and for ERROR_ALREADY_EXISTS.
        descriptor = MachineRoot::open(path, mode | O_CREAT | O_EXCL, permissions);
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
        descriptor = MachineRoot::open(path, mode);
        if (descriptor >= 0) {
            *existed = true;
            return descriptor;
        }
        // ENOENT here means the file vanished between the two attempts, so another round may
        // create it. Any other error would not be cured by trying again.
        if (errno != ENOENT) return descriptor;
    }
    return descriptor;
}

// Share mode as whole-file locks between the handles of every process: full read and write sharing takes a shared
// lock, anything narrower an exclusive one (stricter than Windows for partial sharing).
bool lockForSharing(int descriptor, DWORD share) {
    // With FILE_SHARE_READ alone, 1 & 3 is 1 and not 3, so the lock is exclusive; read, write and
    // delete together, 7 & 3, give 3 and a shared lock.
    const int kind = (share & kFullSharing) == kFullSharing ? LOCK_SH : LOCK_EX;
    int result = 0;
    do {
        // The lock belongs to the open file description, so two handles within one process
        // conflict just as handles of two processes do. LOCK_NB makes a conflict fail at once, as
        // a sharing violation should, where a plain flock would wait.
        result = flock(descriptor, kind | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// Opens in a fixed order: check the arguments, create or open, refuse folders, take the sharing
// lock, truncate, and register the handle. Until the FileHandle exists, each failing step has to
// close the descriptor itself.
HANDLE openFile(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return fail(ERROR_INVALID_PARAMETER);
    const bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE)) return fail(ERROR_INVALID_PARAMETER);
    // Used only if the file is created here. A new read-only file can still be written through
    // this descriptor, since the mode is checked at later opens and not on the one that creates
    // the file.
    const mode_t permissions = (flags & FILE_ATTRIBUTE_READONLY) ? kReadOnlyMode : kNewFileMode;
    bool existed = false;
    const int descriptor = createOrOpen(path, openMode(access, flags), permissions, disposition, &existed);
    if (descriptor < 0) return fail(errno == EEXIST ? ERROR_FILE_EXISTS : Win32Error::fromErrno(errno, path));
    struct stat info {};
    // A read-only open of a folder succeeds on POSIX, so folders must be caught here.
    if (fstat(descriptor, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(descriptor);
        return fail(ERROR_ACCESS_DENIED);
    }
    if (!lockForSharing(descriptor, share)) {
        close(descriptor);
        return fail(ERROR_SHARING_VIOLATION);
    }
    // Truncated only once the sharing check has let this handle in.
    if (truncate && existed && ftruncate(descriptor, 0) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        close(descriptor);
        return fail(Win32Error::fromErrno(error));
    }
    // From here the FileHandle owns the descriptor: if the table has no room, its destructor
    // closes it.
    HANDLE handle = HandleTable::insert(std::make_shared<FileHandle>(descriptor, (flags & FILE_FLAG_OVERLAPPED) != 0));
    if (!handle) return fail(ERROR_NOT_ENOUGH_MEMORY);
    // The call succeeds and the last error only tells the caller that the file was already there.
    // OPEN_EXISTING also sets existed, hence the test of the disposition.
    const bool reportExisting = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// Copies from the current position of one descriptor to that of the other until read returns 0.
// Both descriptors stay open and belong to the caller, also on failure.
bool copyBytes(int from, int to, DWORD* error) {
    std::vector<char> chunk(kCopyChunk);
    for (;;) {
        const ssize_t count = read(from, chunk.data(), chunk.size());
        if (count == 0) return true;
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            *error = Win32Error::fromErrno(errno);
            return false;
        }
        // One write may take only part of the chunk. If 65536 bytes were read and 40000 written,
        // the next round offers the remaining 25536 from offset 40000.
        for (ssize_t written = 0; written < count;) {
            const ssize_t step = write(to, chunk.data() + written, static_cast<std::size_t>(count - written));
            if (step < 0 && errno == EINTR) continue;
            if (step < 0) {
                *error = Win32Error::fromErrno(errno);
                return false;
            }
            written += step;
        }
    }
}

bool writable(const struct stat& info) { return (info.st_mode & S_IWUSR) != 0; }

// Shared by the two folder calls. Returns the length without the terminator on success, the size
// needed with it when the buffer is absent or short, and 0 when there is no drive C.
UINT copyFolderName(const char16_t* name, LPWSTR buffer, UINT size) {
    // Cleared so that an old EMFILE or ENFILE cannot be mistaken for the reason why the drive is
    // empty.
    errno = 0;
    if (WindowsPath::driveC().empty()) {
        SetLastError(errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_PATH_NOT_FOUND);
        return 0;
    }
    const std::u16string text(name);
    const UINT needed = static_cast<UINT>(text.size() + 1);
    // The Windows folder has 10 units, so needed is 11: a buffer of 11 is filled and 10 returned,
    // a buffer of 10 is left alone and 11 returned.
    if (!buffer || size < needed) return needed;
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return needed - 1;
}

}  // namespace

extern "C" HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                              LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                              DWORD flagsAndAttributes, HANDLE templateFile) {
    ResolvedPath where;
    DWORD error = ERROR_SUCCESS;
    if (!WindowsPath::resolve(fileName, &where, &error)) return fail(error);
    // Devices leave before the checks below, so they receive the raw access bits and flags; share
    // mode, disposition, attributes and template are not passed on.
    if (where.kind == ResolvedPath::Kind::Device) return openDevice(where.device, desiredAccess, flagsAndAttributes);
    const bool hasTemplate = templateFile && templateFile != INVALID_HANDLE_VALUE;
    // Whatever cannot be honoured is refused, not ignored. An attributes structure is accepted as
    // long as it carries no security descriptor.
    if ((desiredAccess & ~kKnownAccess) || (flagsAndAttributes & ~kKnownFlags) || hasTemplate ||
        (attributes && attributes->lpSecurityDescriptor))
        return fail(ERROR_CALL_NOT_IMPLEMENTED);
    return openFile(where.host, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
}

// Checks both ends, copies the bytes, then applies the source's times and mode. A copy that fails
// after the target was opened tries to remove the target.
extern "C" BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) {
    std::string from;
    std::string to;
    DWORD error = ERROR_SUCCESS;
    if (!WindowsPath::resolveFile(existingFileName, &from, &error) || !WindowsPath::resolveFile(newFileName, &to, &error))
        return failed(error);
    const int source = MachineRoot::open(from, O_RDONLY);
    if (source < 0) return failed(Win32Error::fromErrno(errno, from));
    struct stat sourceInfo {};
    struct stat targetInfo {};
    if (fstat(source, &sourceInfo) != 0 || S_ISDIR(sourceInfo.st_mode)) {
        close(source);
        return failed(ERROR_ACCESS_DENIED);
    }
    const bool targetExists = MachineRoot::stat(to, &targetInfo);
    if (targetExists && !failIfExists) {
        // Copying a file onto itself would truncate it before reading it.
        const bool same = targetInfo.st_dev == sourceInfo.st_dev && targetInfo.st_ino == sourceInfo.st_ino;
        // Device and inode together identify a file, so two different paths to one file are
        // recognised as well.
        if (same || S_ISDIR(targetInfo.st_mode) || S_ISLNK(targetInfo.st_mode) || !writable(targetInfo)) {
            close(source);
            return failed(same ? ERROR_SHARING_VIOLATION : ERROR_ACCESS_DENIED);
        }
    }
    // With failIfExists the decision falls to O_EXCL at the open, so a target that appears after
    // the stat above still makes the call fail.
    const int createMode = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
    const int target = MachineRoot::open(to, createMode, S_IRUSR | S_IWUSR);
    if (target < 0) {
        const int cause = errno;
        close(source);
        return failed(cause == EEXIST ? ERROR_FILE_EXISTS : Win32Error::fromErrno(cause, to));
    }
    const bool copied = copyBytes(source, target, &error);
    if (copied) {
        // Windows keeps the last write time and the read-only attribute of the source.
        const timespec times[2] = {sourceInfo.st_atim, sourceInfo.st_mtim};
        futimens(target, times);
        // Applied last, so that a read-only source does not get in the way of writing the copy.
        fchmod(target, sourceInfo.st_mode & kPermissionBits);
    }
    close(source);
    // The close stands first in the condition so that it runs after a failed copy too. Its own
    // error counts only if the copy succeeded, which keeps the earlier cause from copyBytes.
    if (close(target) != 0 && copied) {
        error = Win32Error::fromErrno(errno);
        MachineRoot::unlink(to);
        return failed(error);
    }
    if (!copied) {
        MachineRoot::unlink(to);
        return failed(error);
    }
    return TRUE;
}

extern "C" BOOL DeleteFileW(LPCWSTR fileName) {
    std::string path;
    DWORD error = ERROR_SUCCESS;
    if (!WindowsPath::resolveFile(fileName, &path, &error)) return failed(error);
    struct stat info {};
    // Outside the machine root lstat looks at a symbolic link itself, not at the file it points
    // to.
    const bool found = MachineRoot::contains(path) ? MachineRoot::stat(path, &info) : lstat(path.c_str(), &info) == 0;
    if (!found) return failed(Win32Error::fromErrno(errno, path));
    // Windows deletes neither folders nor read-only files this way.
    if (S_ISDIR(info.st_mode) || (S_ISREG(info.st_mode) && !writable(info))) return failed(ERROR_ACCESS_DENIED);
    if (!MachineRoot::unlink(path)) return failed(Win32Error::fromErrno(errno, path));
    return TRUE;
}

extern "C" DWORD GetFileAttributesW(LPCWSTR fileName) {
    std::string path;
    DWORD error = ERROR_SUCCESS;
    if (!WindowsPath::resolveFile(fileName, &path, &error)) {
        SetLastError(error);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat info {};
    if (!MachineRoot::stat(path, &info)) {
        SetLastError(Win32Error::fromErrno(errno, path));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    // A file gets exactly one of the two, following the same write bit that CopyFileW and
    // DeleteFileW test.
    return writable(info) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

extern "C" UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return copyFolderName(kWindowsFolder, buffer, size); }

extern "C" UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) { return copyFolderName(kSystemFolder, buffer, size); }

// A null module means the running program, found through the kernel's link to it; other modules
// are asked of LibLoader. The host path is turned into a Windows path before it is measured
// against the buffer.
extern "C" DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    std::string host;
    if (!module) {
        char own[PATH_MAX];
        const ssize_t length = readlink(kOwnExecutable, own, sizeof own - 1);
        if (length < 0) {
            SetLastError(Win32Error::fromErrno(errno));
            return 0;
        }
        // readlink writes no terminator, so the length has to be given.
        host.assign(own, static_cast<std::size_t>(length));
    } else if (!LibLoader::fileOf(module, &host)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    const std::u16string name = WindowsPath::fromHost(host);
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A short buffer gets the name cut and terminated, and the full size as the result.
    const std::size_t units = name.size() < size ? name.size() : size - 1;
    name.copy(fileName, units);
    fileName[units] = 0;
    // A name of 10 units in a buffer of 10 is cut to 9 and the result is 10; a buffer of 11 holds
    // it whole and the result is also 10. Only the last error tells these apart.
    if (units < name.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return static_cast<DWORD>(units);
}
