#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "ChildModes.h"
#include "zol/OperatingSystem.h"

namespace child_modes {

std::wstring selfPath() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return length == 0 || length == MAX_PATH ? std::wstring() : std::wstring(path, length);
}

}  // namespace child_modes

// Defined beside the shared section tests.
int addToInstallCount(int argc, wchar_t** argv);
// Defined beside the install place tests.
int holdInstallPlaces(int argc, wchar_t** argv);

namespace {

using namespace child_modes;

// As UTF-8, byte for byte: the streams are in binary mode, so no line end becomes "\r\n".
void write(const zol::String& text, FILE* stream) { std::fputs(text.getUTF8String(), stream); }

int exitWith(int argc, wchar_t** argv) {
    if (argc != 5) return kChildFailed;
    write(argv[3], stdout);
    write(argv[4], stderr);
    return std::stoi(argv[2]);
}

int echoArguments(int argc, wchar_t** argv) {
    for (int at = 2; at < argc; ++at) write(zol::String(argv[at]).append("\n"), stdout);
    return 0;
}

int reportOperatingSystem(int, wchar_t**) {
    write(zol::OperatingSystem::getCurrentOperatingSystem().getMajor().toString(), stdout);
    return 0;
}

struct ChildMode {
    const wchar_t* option;
    int (*run)(int argc, wchar_t** argv);
};

const ChildMode kChildModes[] = {
    {kAddToInstallCount, addToInstallCount},
    {kHoldInstallPlaces, holdInstallPlaces},
    {kExitWith, exitWith},
    {kEchoArguments, echoArguments},
    {kReportOperatingSystem, reportOperatingSystem},
};

int runChild(const ChildMode& mode, int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return mode.run(argc, argv);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    for (const ChildMode& mode : kChildModes) {
        if (argc >= 2 && std::wcscmp(argv[1], mode.option) == 0) return runChild(mode, argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
