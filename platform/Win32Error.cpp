/*
 * Translates errno values to Win32 error codes through one table. The overload that takes a path
 * also looks at the file system, because ENOENT alone does not tell a missing file from a missing
 * folder.
 */
#include "platform/internal/Win32Error.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/Errors.h"

namespace platform {
namespace {

struct ErrnoRow {
    int host;
    DWORD win32;
};

// Searched from the top, so the first row for an errno value wins. Several values may share one
// Win32 code, which means the mapping cannot be reversed.
constexpr ErrnoRow kRows[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},       {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},        {EPERM, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED},         {EISDIR, ERROR_ACCESS_DENIED},
    {EEXIST, ERROR_FILE_EXISTS},          {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {ENOSPC, ERROR_DISK_FULL},            {EDQUOT, ERROR_DISK_FULL},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE}, {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},  {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EBADF, ERROR_INVALID_HANDLE},        {EINVAL, ERROR_INVALID_PARAMETER},
    {EWOULDBLOCK, ERROR_SHARING_VIOLATION}, {ETXTBSY, ERROR_SHARING_VIOLATION},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME}, {EFAULT, ERROR_NOACCESS},
    {EPIPE, ERROR_BROKEN_PIPE},           {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
    // An adapter's: "the system cannot find the device specified", "the device is not ready".
    {ENODEV, ERROR_BAD_UNIT},             {ENXIO, ERROR_BAD_UNIT},
    {ENETDOWN, ERROR_NOT_READY},          {EMSGSIZE, ERROR_INVALID_PARAMETER},
    {ENOBUFS, ERROR_NO_SYSTEM_RESOURCES},
    // A state file that is not a plain file of ours alone (a FIFO, a folder, a hard link...).
    {EUCLEAN, ERROR_FILE_CORRUPT},
};

// A path without a slash, or whose only slash is the leading one, has a parent that needs no
// check. A parent that is not a folder, or that stat cannot reach, counts as missing.
bool parentExists(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    struct stat info {};
    return stat(path.substr(0, slash).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

DWORD Win32Error::fromErrno(int error) {
    for (const ErrnoRow& row : kRows) {
        if (row.host == error) return row.win32;
    }
    // Any value without a row ends here, zero included, so call this only after a failure.
    return ERROR_GEN_FAILURE;
}

DWORD Win32Error::fromErrno(int error, const std::string& path) {
    // For "/a/b/c.txt", a missing "/a/b" gives ERROR_PATH_NOT_FOUND; if only c.txt is missing, the
    // table gives ERROR_FILE_NOT_FOUND.
    if (error == ENOENT && !parentExists(path)) return ERROR_PATH_NOT_FOUND;
    return fromErrno(error);
}

}  // namespace platform
