#pragma once

#include <string>
#include <vector>

#include "platform/Types.h"

namespace platform {

// Files of the emulated machine seen from SetupAPI and the network configuration: Windows paths to host paths,
// whole-file reads and writes.
namespace HostFiles {

// The Windows INF folder, where OEM copies of INF files go.
extern const char16_t* const kInfFolder;

std::u16string widen(const std::string& utf8);
std::string narrow(const std::u16string& text);

// The host file a Windows path names on this machine; "" (and the last error set) when it names none.
std::string hostPath(const std::u16string& windowsPath);
// The folder part of a Windows path, without its last backslash.
std::u16string windowsFolderOf(const std::u16string& windowsPath);

// false with the last error set (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED).
bool read(const std::string& path, std::string& bytes);
// Writes through a temporary file and a rename, so readers see the old or the new content whole.
bool write(const std::string& path, const std::string& bytes);
// Creates the file only when no file of that name exists; false with errno EEXIST when one does.
bool createExclusive(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
std::vector<std::string> names(const std::string& folder);
bool makeFolders(const std::string& path);

DWORD lastErrorFromErrno(int error);

}  // namespace HostFiles
}  // namespace platform
