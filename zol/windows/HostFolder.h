#pragma once

#include <string>

#include "zol/String.h"

namespace zol {
namespace windows {

// The full path a program or file name stands for: a name that is not absolute (no drive, no leading backslash) is
// taken from the host program's own folder, never from the current directory or the search path. "" when the host
// program's path cannot be read.
std::wstring resolveBesideHostProgram(const String& name);

}  // namespace windows
}  // namespace zol
