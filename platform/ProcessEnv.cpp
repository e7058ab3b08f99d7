// kernel32: the process's environment variables.
#include <cstdlib>
#include <string>

#include "platform/Errors.h"
#include "platform/Kernel32.h"
#include "platform/internal/Text.h"

using namespace platform;

extern "C" DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    std::string hostName;
    if (name == nullptr || !Text::toUtf8(name, Text::length(name), &hostName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* value = std::getenv(hostName.c_str());
    if (value == nullptr) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const std::u16string text = Text::fromUtf8(value);
    if (buffer == nullptr || text.size() >= size) return static_cast<DWORD>(text.size() + 1);
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    // An empty value is found, and says so by a zero last error.
    if (text.empty()) SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(text.size());
}
