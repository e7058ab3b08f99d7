#include "ComponentStore.h"

#include <objbase.h>
#include <setupapi.h>

#include <vector>

namespace ComponentStore {

namespace {

const wchar_t kNetworkKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Network";
const wchar_t kComponentId[] = L"ComponentId";
const wchar_t kInfPath[] = L"InfPath";
const wchar_t kInfSection[] = L"InfSection";
const wchar_t kCharacteristics[] = L"Characteristics";
constexpr DWORD kLongestText = 1024;
constexpr int kGuidText = 39;  // braces and terminator included

std::wstring textOf(const GUID& guid) {
    wchar_t text[kGuidText] = {};
    StringFromGUID2(guid, text, kGuidText);
    return text;
}

std::wstring classKey(const GUID& classGuid) { return std::wstring(kNetworkKey) + L"\\" + textOf(classGuid); }

// The failing step, for WINEDEBUG=+debugstr, and its result.
HRESULT failed(const wchar_t* step, HRESULT result) {
    wchar_t text[160] = {};
    wsprintfW(text, L"netcfgx stand-in: %s failed: 0x%08lX\n", step, static_cast<unsigned long>(result));
    OutputDebugStringW(text);
    return result;
}

HRESULT lastError(const wchar_t* step) {
    const DWORD error = GetLastError();
    return failed(step, error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error));
}

std::wstring stringValue(HKEY key, const wchar_t* name) {
    wchar_t text[kLongestText] = {};
    DWORD size = sizeof text - sizeof text[0];
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return {};
    return text;
}

void setString(HKEY key, const wchar_t* name, const std::wstring& value) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

std::wstring field(PINFCONTEXT line, DWORD index) {
    wchar_t text[kLongestText] = {};
    if (!SetupGetStringFieldW(line, index, text, kLongestText, nullptr)) return {};
    return text;
}

// The install section that the INF's models give the id: Manufacturer names the models section, whose lines are
// "description = install section, id".
std::wstring installSectionOf(HINF inf, const wchar_t* id) {
    INFCONTEXT line;
    if (!SetupFindFirstLineW(inf, L"Manufacturer", nullptr, &line)) return {};
    const std::wstring models = field(&line, 1);
    if (models.empty() || !SetupFindFirstLineW(inf, models.c_str(), nullptr, &line)) return {};
    do {
        if (lstrcmpiW(field(&line, 2).c_str(), id) == 0) return field(&line, 1);
    } while (SetupFindNextLine(&line, &line));
    return {};
}

std::wstring folderOf(const wchar_t* path) {
    std::wstring folder(path);
    const size_t last = folder.find_last_of(L'\\');
    return last == std::wstring::npos ? std::wstring() : folder.substr(0, last + 1);
}

// The copy of the INF in the Windows INF folder, as SetupCopyOEMInfW names it.
std::wstring oemInfOf(const wchar_t* answerFile) {
    wchar_t copied[MAX_PATH] = {};
    wchar_t* name = nullptr;
    if (!SetupCopyOEMInfW(answerFile, nullptr, SPOST_PATH, 0, copied, MAX_PATH, nullptr, &name) || name == nullptr)
        return {};
    return name;
}

// The source is where the INF lies, or nowhere: a missing file or any other problem ends the queue instead of asking
// someone at a screen.
UINT CALLBACK quietQueue(PVOID context, UINT notification, UINT_PTR first, UINT_PTR second) {
    switch (notification) {
    case SPFILENOTIFY_NEEDMEDIA: {
        const auto* media = reinterpret_cast<const SOURCE_MEDIA_W*>(first);
        std::wstring source = media->SourcePath != nullptr ? media->SourcePath : L"";
        if (!source.empty() && source.back() != L'\\') source += L'\\';
        source += media->SourceFile != nullptr ? media->SourceFile : L"";
        return GetFileAttributesW(source.c_str()) != INVALID_FILE_ATTRIBUTES ? FILEOP_DOIT : FILEOP_ABORT;
    }
    case SPFILENOTIFY_COPYERROR:
    case SPFILENOTIFY_RENAMEERROR:
    case SPFILENOTIFY_DELETEERROR:
        return FILEOP_ABORT;
    default:
        return SetupDefaultQueueCallbackW(context, notification, first, second);
    }
}

HRESULT installSection(HINF inf, const std::wstring& section, HKEY componentKey, const std::wstring& sourceRoot) {
    void* context = SetupInitDefaultQueueCallback(nullptr);
    const BOOL installed =
        SetupInstallFromInfSectionW(nullptr, inf, section.c_str(), SPINST_FILES | SPINST_REGISTRY, componentKey,
                                    sourceRoot.c_str(), SP_COPY_NEWER_OR_SAME, quietQueue, context, nullptr, nullptr);
    const HRESULT result = installed ? S_OK : lastError(L"SetupInstallFromInfSection");
    SetupTermDefaultQueueCallback(context);
    if (result != S_OK) return result;
    const std::wstring services = section + L".Services";
    return SetupInstallServicesFromInfSectionW(inf, services.c_str(), 0) ? S_OK
                                                                         : lastError(L"SetupInstallServicesFromInfSection");
}

DWORD characteristicsOf(HINF inf, const std::wstring& section) {
    INFCONTEXT line;
    INT value = 0;
    if (!SetupFindFirstLineW(inf, section.c_str(), kCharacteristics, &line) || !SetupGetIntField(&line, 1, &value))
        return 0;
    return static_cast<DWORD>(value);
}

std::vector<std::wstring> subkeys(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[kGuidText + 1] = {};
        DWORD length = kGuidText + 1;
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(name);
    }
    return names;
}

}  // namespace

bool find(const wchar_t* id, Component* found) {
    HKEY network = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kNetworkKey, 0, KEY_READ, &network) != ERROR_SUCCESS) return false;
    bool seen = false;
    for (const std::wstring& className : subkeys(network)) {
        GUID classGuid{};
        if (CLSIDFromString(className.c_str(), &classGuid) != NOERROR) continue;
        HKEY members = nullptr;
        if (RegOpenKeyExW(network, className.c_str(), 0, KEY_READ, &members) != ERROR_SUCCESS) continue;
        for (const std::wstring& instance : subkeys(members)) {
            HKEY component = nullptr;
            if (RegOpenKeyExW(members, instance.c_str(), 0, KEY_READ, &component) != ERROR_SUCCESS) continue;
            const std::wstring componentId = stringValue(component, kComponentId);
            RegCloseKey(component);
            if (!componentId.empty() && lstrcmpiW(componentId.c_str(), id) == 0) {
                *found = {classGuid, instance, componentId};
                seen = true;
                break;
            }
        }
        RegCloseKey(members);
        if (seen) break;
    }
    RegCloseKey(network);
    return seen;
}

HRESULT install(const GUID& classGuid, const wchar_t* id, const wchar_t* answerFile, Component* installed) {
    HINF inf = SetupOpenInfFileW(answerFile, nullptr, INF_STYLE_WIN4, nullptr);
    if (inf == INVALID_HANDLE_VALUE) return lastError(L"SetupOpenInfFile");
    const std::wstring section = installSectionOf(inf, id);
    const std::wstring oemInf = oemInfOf(answerFile);
    if (section.empty() || oemInf.empty()) {
        const HRESULT result = section.empty() ? failed(L"the install section's search", HRESULT_FROM_WIN32(ERROR_NOT_FOUND))
                                               : lastError(L"SetupCopyOEMInf");
        SetupCloseInfFile(inf);
        return result;
    }
    Component component;
    if (!find(id, &component)) {
        GUID instance{};
        CoCreateGuid(&instance);
        component = {classGuid, textOf(instance), id};
    }
    const std::wstring keyPath = classKey(classGuid) + L"\\" + component.instance;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        SetupCloseInfFile(inf);
        return failed(L"RegCreateKeyEx", E_ACCESSDENIED);
    }
    setString(key, kComponentId, id);
    setString(key, kInfPath, oemInf);
    setString(key, kInfSection, section);
    const DWORD characteristics = characteristicsOf(inf, section);
    RegSetValueExW(key, kCharacteristics, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&characteristics),
                   sizeof characteristics);
    const HRESULT result = installSection(inf, section, key, folderOf(answerFile));
    RegCloseKey(key);
    SetupCloseInfFile(inf);
    if (result != S_OK) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, keyPath.c_str());
        return result;
    }
    *installed = component;
    return S_OK;
}

HRESULT remove(const Component& component) {
    const std::wstring keyPath = classKey(component.classGuid) + L"\\" + component.instance;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    const std::wstring infName = stringValue(key, kInfPath);
    const std::wstring section = stringValue(key, kInfSection);
    RegCloseKey(key);

    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring infPath = std::wstring(windows) + L"\\inf\\" + infName;
    HINF inf = SetupOpenInfFileW(infPath.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    if (inf == INVALID_HANDLE_VALUE) return lastError(L"SetupOpenInfFile");
    const std::wstring services = section + L".Remove.Services";
    const BOOL removed = SetupInstallServicesFromInfSectionW(inf, services.c_str(), 0);
    const HRESULT result = removed ? S_OK : lastError(L"SetupInstallServicesFromInfSection");
    SetupCloseInfFile(inf);
    if (result != S_OK) return result;
    const LSTATUS deleted = RegDeleteTreeW(HKEY_LOCAL_MACHINE, keyPath.c_str());
    return deleted == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(deleted);
}

}  // namespace ComponentStore
