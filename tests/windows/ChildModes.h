#pragma once

#include <string>

// windows_tests.exe run again as a child of a test: the first argument picks what the child does.
namespace child_modes {

// --add-to-install-count N: adds N to the install count and exits with the count it then saw.
constexpr wchar_t kAddToInstallCount[] = L"--add-to-install-count";
// --exit-with CODE OUT ERR: writes OUT to standard output and ERR to standard error, then exits with CODE.
constexpr wchar_t kExitWith[] = L"--exit-with";
// --echo-arguments WORD...: writes each argument it got after this one on a line of its own.
constexpr wchar_t kEchoArguments[] = L"--echo-arguments";
// --report-operating-system: writes the major version's text of the operating system it runs on.
constexpr wchar_t kReportOperatingSystem[] = L"--report-operating-system";

// --hold-install-places N READY RELEASE GIVE: takes N places of the install count (the copy built into this
// program), sets the event named READY, waits for the event named RELEASE, gives the places back when GIVE is 1 and
// exits with 0.
constexpr wchar_t kHoldInstallPlaces[] = L"--hold-install-places";

// The exit code of a child that could not do its part.
constexpr int kChildFailed = 99;

// The full path of this program.
std::wstring selfPath();

}  // namespace child_modes
