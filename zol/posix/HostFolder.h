#pragma once

#include <string>

#include "zol/String.h"

namespace zol {
namespace posix {

// The host path a program or file name stands for: a name without a folder, or a relative path, is taken from the
// host program's own folder (the folder of GetModuleFileNameW), never from the current directory or the search
// path; a Windows path with a drive is resolved on the machine; a host path starting with "/" is taken as it is.
// "" when it cannot be resolved.
std::string resolveBesideHostProgram(const String& name);

}  // namespace posix
}  // namespace zol
