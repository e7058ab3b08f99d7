#pragma once

#include <string>
#include <vector>

namespace platform {

// Entries under the machine root that no state file may be: a FIFO, socket, device or link anywhere, a file with a
// second name (a hard link) or of another owner, or a directory where a file belongs (in a folder that holds only
// files, or at the name of a known file). The library refuses each at once when it opens one; this finds them for
// whoever repairs the machine.
class DamagedState {
public:
    struct Entry {
        std::string path;
        std::string problem;  // "is a FIFO, not a regular file", ...
    };

    // Every such entry under the current root, in a walk of bounded depth and size; none without a usable root.
    static std::vector<Entry> find();
    // Removes the entry (a directory with everything in it, without following any link); false with errno set.
    static bool clear(const std::string& path);
};

}  // namespace platform
