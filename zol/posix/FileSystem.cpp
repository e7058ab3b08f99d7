#include "zol/FileSystem.h"

#include <sys/stat.h>

#include "platform/Win32.h"
#include "zol/posix/HostFolder.h"

namespace zol {

bool FileSystem::exists(const String& path) {
    const std::string host = posix::resolveBesideHostProgram(path);
    struct stat info {};
    return !host.empty() && ::stat(host.c_str(), &info) == 0;
}

bool System::exists(const String& path) { return GetFileAttributesW(path.getUCS2Buffer()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace zol
