// Setup_qbek.exe for the Wine table: the external installer's stand-in, which appends the arguments it was given,
// in brackets, as a line of Setup_qbek.args beside itself, and does nothing else.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    std::wstring record = L"[";
    for (int i = 1; i < argc; ++i) record += (i > 1 ? L" " : L"") + std::wstring(argv[i]);
    record += L"]\n";
    std::wstring path = argv[0];
    wchar_t self[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    path.assign(self, length);
    path = path.substr(0, path.rfind(L'\\') + 1) + L"Setup_qbek.args";
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    std::string narrow(record.begin(), record.end());
    DWORD written = 0;
    const BOOL done = WriteFile(file, narrow.data(), static_cast<DWORD>(narrow.size()), &written, nullptr);
    CloseHandle(file);
    return done ? 0 : 1;
}
