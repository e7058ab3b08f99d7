#pragma once

#include <string>
#include <vector>

#include "platform/Types.h"

namespace platform {

// The Windows INF folder: OEM copies of INF files (oemN.inf) and, beside each INF placed there, its precompiled
// .pnf, which here records where the INF's source files are.
class InfFolder {
public:
    // Host path of the folder, created when missing; "" with the last error set when there is no machine root.
    static std::string hostPath();

    // Copies the INF as oemN.inf, or names the copy that already holds the same bytes. Returns the Windows path of
    // the copy, or "" with the last error set. noOverwrite: an identical copy is ERROR_FILE_EXISTS (path still given).
    static std::u16string copyOem(const std::string& bytes, const std::u16string& sourceLocation,
                                  const std::u16string& originalName, bool noOverwrite, bool& alreadyThere);

    // Writes the .pnf beside an INF in the folder, recording the folder its source files come from and the name the
    // INF had there.
    static bool precompile(const std::string& infHostPath, const std::u16string& sourceLocation,
                           const std::u16string& originalName);
    // What the INF's .pnf recorded; "" when it has none.
    static std::u16string sourceLocation(const std::string& infHostPath);
    static std::u16string originalName(const std::string& infHostPath);

    // Host paths of every .inf file in the folder, in name order.
    static std::vector<std::string> infFiles();

    static std::string pnfPathOf(const std::string& infHostPath);
};

}  // namespace platform
