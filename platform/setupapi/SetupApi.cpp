#include "platform/SetupApi.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "platform/Errors.h"
#include "platform/Kernel32.h"
#include "platform/setupapi/HostFiles.h"
#include "platform/setupapi/InfFile.h"
#include "platform/setupapi/InfFolder.h"

namespace platform {
namespace {

#ifndef ERROR_INVALID_FLAGS
constexpr DWORD kErrorInvalidFlags = 1004;
#else
constexpr DWORD kErrorInvalidFlags = ERROR_INVALID_FLAGS;
#endif
constexpr DWORD kErrorClassMismatch = 0xE0000201;
constexpr DWORD kKnownCopyStyles = SP_COPY_NOOVERWRITE;

// An open HINF: the file it was read from and its contents.
struct OpenInf {
    std::unique_ptr<InfFile> inf;
};

// Every HINF handed out and not yet closed; a closed or made-up HINF is refused instead of followed.
class OpenInfs {
public:
    static OpenInfs& instance() {
        static OpenInfs* infs = new OpenInfs;
        return *infs;
    }
    HINF add(std::unique_ptr<InfFile> inf) {
        auto* open = new OpenInf{std::move(inf)};
        std::lock_guard<std::mutex> lock(mutex_);
        live_.insert(open);
        return open;
    }
    // The file behind a live HINF, or null; it stays valid until SetupCloseInfFile on the same thread.
    const InfFile* find(const void* handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = live_.find(static_cast<OpenInf*>(const_cast<void*>(handle)));
        return found == live_.end() ? nullptr : (*found)->inf.get();
    }
    bool remove(HINF handle) {
        OpenInf* open = static_cast<OpenInf*>(handle);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (live_.erase(open) == 0) return false;
        }
        delete open;
        return true;
    }

private:
    std::mutex mutex_;
    std::set<OpenInf*> live_;
};

// An INF named without a folder is looked for in the INF folder, as SetupAPI does.
std::u16string resolvedInfPath(const std::u16string& name) {
    if (name.find(u'\\') != std::u16string::npos) return name;
    return std::u16string(HostFiles::kInfFolder) + u"\\" + name;
}

bool fail(DWORD error) {
    SetLastError(error);
    return false;
}

const InfFile::Line* lineOf(const INFCONTEXT* context) {
    if (context == nullptr) return nullptr;
    const InfFile* inf = OpenInfs::instance().find(context->Inf);
    if (inf == nullptr || context->Section >= inf->sections().size()) return nullptr;
    const InfFile::Section& section = inf->sections()[context->Section];
    return context->Line < section.lines.size() ? &section.lines[context->Line] : nullptr;
}

}  // namespace
}  // namespace platform

using platform::InfFile;

extern "C" HINF SetupOpenInfFileW(PCWSTR fileName, PCWSTR infClass, DWORD infStyle, PUINT errorLine) {
    if (errorLine != nullptr) *errorLine = 0;
    if (fileName == nullptr || (infStyle & ~(INF_STYLE_OLDNT | INF_STYLE_WIN4)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = platform::HostFiles::hostPath(platform::resolvedInfPath(fileName));
    std::string bytes;
    if (path.empty() || !platform::HostFiles::read(path, bytes)) return INVALID_HANDLE_VALUE;
    InfFile::Error error;
    std::unique_ptr<InfFile> inf = InfFile::parse(bytes, error);
    if (!inf) {
        if (errorLine != nullptr) *errorLine = error.line;
        SetLastError(error.code);
        return INVALID_HANDLE_VALUE;
    }
    if ((infStyle & INF_STYLE_WIN4) != 0 && !inf->hasWin4Signature()) {
        SetLastError(ERROR_WRONG_INF_STYLE);
        return INVALID_HANDLE_VALUE;
    }
    if (infClass != nullptr && !InfFile::equalNoCase(inf->value(u"Version", u"Class"), infClass)) {
        SetLastError(platform::kErrorClassMismatch);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return platform::OpenInfs::instance().add(std::move(inf));
}

extern "C" void SetupCloseInfFile(HINF inf) {
    if (inf != nullptr && inf != INVALID_HANDLE_VALUE) platform::OpenInfs::instance().remove(inf);
}

extern "C" BOOL SetupFindFirstLineW(HINF handle, PCWSTR section, PCWSTR key, PINFCONTEXT context) {
    const InfFile* inf = platform::OpenInfs::instance().find(handle);
    if (inf == nullptr || section == nullptr || context == nullptr) return platform::fail(ERROR_INVALID_PARAMETER);
    const int index = inf->sectionIndex(section);
    if (index < 0) return platform::fail(ERROR_SECTION_NOT_FOUND);
    const InfFile::Section& found = inf->sections()[static_cast<std::size_t>(index)];
    for (std::size_t line = 0; line < found.lines.size(); ++line) {
        if (key != nullptr && !(found.lines[line].hasKey && InfFile::equalNoCase(found.lines[line].key, key)))
            continue;
        context->Inf = handle;
        context->CurrentInf = handle;
        context->Section = static_cast<UINT>(index);
        context->Line = static_cast<UINT>(line);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    return platform::fail(ERROR_LINE_NOT_FOUND);
}

extern "C" BOOL SetupGetStringFieldW(PINFCONTEXT context, DWORD fieldIndex, PWSTR buffer, DWORD bufferSize,
                                     PDWORD requiredSize) {
    const InfFile::Line* line = platform::lineOf(context);
    if (line == nullptr) return platform::fail(ERROR_INVALID_PARAMETER);
    // A line without a key answers field 0 with empty text.
    std::u16string text;
    if (fieldIndex == 0) {
        text = line->key;
    } else if (fieldIndex <= line->fields.size()) {
        text = line->fields[fieldIndex - 1];
    } else {
        return platform::fail(ERROR_INVALID_PARAMETER);
    }
    const DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (requiredSize != nullptr) *requiredSize = needed;
    if (buffer != nullptr) {
        if (bufferSize < needed) return platform::fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(buffer, text.c_str(), needed * sizeof(WCHAR));
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

extern "C" BOOL SetupCopyOEMInfW(PCWSTR sourceInfFileName, PCWSTR oemSourceMediaLocation, DWORD oemSourceMediaType,
                                 DWORD copyStyle, PWSTR destinationInfFileName, DWORD destinationInfFileNameSize,
                                 PDWORD requiredSize, PWSTR* destinationInfFileNameComponent) {
    if (destinationInfFileNameComponent != nullptr) *destinationInfFileNameComponent = nullptr;
    if (sourceInfFileName == nullptr || (destinationInfFileName == nullptr && destinationInfFileNameSize != 0))
        return platform::fail(ERROR_INVALID_PARAMETER);
    if ((copyStyle & ~platform::kKnownCopyStyles) != 0) return platform::fail(platform::kErrorInvalidFlags);
    if (oemSourceMediaType != SPOST_NONE && oemSourceMediaType != SPOST_PATH)
        return platform::fail(ERROR_CALL_NOT_IMPLEMENTED);

    const std::u16string source(sourceInfFileName);
    const std::string sourcePath = platform::HostFiles::hostPath(source);
    std::string bytes;
    if (sourcePath.empty() || !platform::HostFiles::read(sourcePath, bytes)) return FALSE;
    InfFile::Error error;
    if (!InfFile::parse(bytes, error)) return platform::fail(error.code);

    std::u16string location;
    if (oemSourceMediaType == SPOST_PATH)
        location = oemSourceMediaLocation != nullptr ? std::u16string(oemSourceMediaLocation)
                                                     : platform::HostFiles::windowsFolderOf(source);
    bool alreadyThere = false;
    const std::u16string name = source.substr(source.rfind(u'\\') + 1);
    const std::u16string copy = platform::InfFolder::copyOem(bytes, location, name,
                                                             (copyStyle & SP_COPY_NOOVERWRITE) != 0, alreadyThere);
    if (copy.empty()) return FALSE;

    const DWORD needed = static_cast<DWORD>(copy.size() + 1);
    if (requiredSize != nullptr) *requiredSize = needed;
    if (destinationInfFileName != nullptr) {
        if (destinationInfFileNameSize < needed) return platform::fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(destinationInfFileName, copy.c_str(), needed * sizeof(WCHAR));
        if (destinationInfFileNameComponent != nullptr)
            *destinationInfFileNameComponent = destinationInfFileName + copy.rfind(u'\\') + 1;
    }
    if (alreadyThere && (copyStyle & SP_COPY_NOOVERWRITE) != 0) return platform::fail(ERROR_FILE_EXISTS);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
