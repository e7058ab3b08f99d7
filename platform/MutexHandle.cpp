// kernel32: mutexes, unnamed or named machine-wide.
#include <memory>

#include "platform/Errors.h"
#include "platform/Kernel32.h"
#include "platform/internal/HandleTable.h"
#include "platform/internal/KernelObject.h"
#include "platform/internal/NamedMutex.h"

namespace platform {
namespace {

// This machine has one session, so the session-local and the global namespace are the same.
const std::u16string kNamespacePrefixes[] = {u"Global\\", u"Local\\"};

class MutexHandle : public KernelObject {
public:
    explicit MutexHandle(std::shared_ptr<NamedMutex> mutex) : mutex_(std::move(mutex)) {}

    DWORD wait(DWORD milliseconds) override { return mutex_->wait(milliseconds); }
    bool release() { return mutex_->release(); }

private:
    std::shared_ptr<NamedMutex> mutex_;
};

std::u16string objectName(LPCWSTR name) {
    std::u16string text = name ? std::u16string(name) : std::u16string();
    for (const std::u16string& prefix : kNamespacePrefixes) {
        if (text.compare(0, prefix.size(), prefix) == 0) return text.substr(prefix.size());
    }
    return text;
}

}  // namespace
}  // namespace platform

using platform::HandleTable;

extern "C" HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name) {
    if (attributes && attributes->lpSecurityDescriptor) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    const std::u16string object = platform::objectName(name);
    if (object.size() > MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    platform::NamedMutex::Opened opened = platform::NamedMutex::open(object, initialOwner != FALSE);
    if (!opened.mutex) {
        SetLastError(opened.error);
        return nullptr;
    }
    HANDLE handle = HandleTable::insert(std::make_shared<platform::MutexHandle>(std::move(opened.mutex)));
    SetLastError(opened.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

extern "C" BOOL ReleaseMutex(HANDLE mutex) {
    const auto object = HandleTable::findAs<platform::MutexHandle>(mutex);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->release() ? TRUE : FALSE;
}
