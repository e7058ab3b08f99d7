#pragma once

#include "zol/Export.h"
#include "zol/String.h"

namespace zol {

class ZOL_API FileSystem {
public:
    // Whether the file or folder is there; a name without a folder is looked for in the host program's own folder,
    // as Process runs it.
    static bool exists(const String& path);
};

class ZOL_API System {
public:
    // Whether the file or folder at that path (taken as given) is there.
    static bool exists(const String& path);
};

}  // namespace zol
