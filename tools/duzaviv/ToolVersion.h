#pragma once

namespace duzaviv {

// The line that -V and --version print, before a command or after it.
class ToolVersion {
public:
    static const char* line();
};

}  // namespace duzaviv
