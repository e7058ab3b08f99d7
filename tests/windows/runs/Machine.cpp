#include "Machine.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace machine {

namespace {

const wchar_t kTransportComponents[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E975-E325-11CE-BFC1-08002BE10318}";
constexpr DWORD kLongestText = 1024;

std::vector<char> contents(const std::wstring& path) {
    std::vector<char> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char block[4096];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got != 0) bytes.insert(bytes.end(), block, block + got);
    CloseHandle(file);
    return bytes;
}

}  // namespace

Service service(const wchar_t* name) {
    Service found;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return found;
    SC_HANDLE handle = OpenServiceW(manager, name, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    if (handle != nullptr) {
        found.exists = true;
        SERVICE_STATUS status{};
        if (QueryServiceStatus(handle, &status)) {
            found.state = status.dwCurrentState;
            found.type = status.dwServiceType;
        }
        std::vector<unsigned char> config(8192);
        DWORD needed = 0;
        auto* data = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config.data());
        if (QueryServiceConfigW(handle, data, static_cast<DWORD>(config.size()), &needed) &&
            data->lpBinaryPathName != nullptr)
            found.imagePath = data->lpBinaryPathName;
        CloseServiceHandle(handle);
    }
    CloseServiceHandle(manager);
    return found;
}

bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool sameContents(const std::wstring& first, const std::wstring& second) {
    const std::vector<char> a = contents(first);
    return !a.empty() && a == contents(second);
}

std::wstring windowsPath(const wchar_t* tail) {
    wchar_t folder[MAX_PATH] = {};
    GetWindowsDirectoryW(folder, MAX_PATH);
    return std::wstring(folder) + tail;
}

std::wstring systemPath(const wchar_t* tail) {
    wchar_t folder[MAX_PATH] = {};
    GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder) + tail;
}

std::wstring programFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.rfind(L'\\') + 1);
}

namespace {

// The instance keys of the transport components with this id.
std::vector<std::wstring> componentKeys(const wchar_t* id) {
    std::vector<std::wstring> keys;
    HKEY components = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTransportComponents, 0, KEY_READ, &components) != ERROR_SUCCESS)
        return keys;
    for (DWORD index = 0;; ++index) {
        wchar_t instance[64] = {};
        DWORD length = 64;
        if (RegEnumKeyExW(components, index, instance, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        wchar_t componentId[kLongestText] = {};
        DWORD size = sizeof componentId - sizeof componentId[0];
        if (RegGetValueW(components, instance, L"ComponentId", RRF_RT_REG_SZ, nullptr, componentId, &size) ==
                ERROR_SUCCESS &&
            lstrcmpiW(componentId, id) == 0)
            keys.push_back(std::wstring(kTransportComponents) + L"\\" + instance);
    }
    RegCloseKey(components);
    return keys;
}

bool stopAndDelete(const wchar_t* name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) return false;
    SC_HANDLE handle = OpenServiceW(manager, name, SERVICE_ALL_ACCESS);
    const bool found = handle != nullptr;
    if (found) {
        SERVICE_STATUS status{};
        ControlService(handle, SERVICE_CONTROL_STOP, &status);
        for (int look = 0; look < 50 && QueryServiceStatus(handle, &status) && status.dwCurrentState != SERVICE_STOPPED;
             ++look)
            Sleep(100);
        DeleteService(handle);
        CloseServiceHandle(handle);
    }
    CloseServiceHandle(manager);
    return found;
}

}  // namespace

bool componentRegistered(const wchar_t* id) { return !componentKeys(id).empty(); }

std::string cleanUp(const wchar_t* service, const wchar_t* componentId) {
    std::string found;
    if (stopAndDelete(service)) found += " service";
    if (DeleteFileW(systemPath(L"\\drivers\\ZolrNdisuio.sys").c_str())) found += " image";
    for (const wchar_t* tail : {L"\\inf\\ZolrNdisuio.inf", L"\\inf\\ZolrNdisuio.pnf"})
        if (DeleteFileW(windowsPath(tail).c_str())) found += " INF-copy";
    for (const std::wstring& key : componentKeys(componentId))
        if (RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str()) == ERROR_SUCCESS) found += " component";
    return found.empty() ? "nothing" : found.substr(1);
}

std::string logText() {
    char path[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableA("DUZAVIV_LOG_FILE", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    std::ifstream log(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
}

long installCount() {
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(L"duzAviv.dll"));
    if (base == nullptr) return -1;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD index = 0; index < nt->FileHeader.NumberOfSections; ++index, ++section) {
        if (std::strncmp(reinterpret_cast<const char*>(section->Name), ".shared", IMAGE_SIZEOF_SHORT_NAME) == 0)
            return *reinterpret_cast<const volatile LONG*>(base + section->VirtualAddress);
    }
    return -1;
}

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t unit : text) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return out;
}

}  // namespace machine
