/*
 * Gathers what the rows check about the installed driver and the tools they share. installed and
 * removed look at the same traces from both sides: service, image in the drivers folder, INF copy
 * and component record. The log checks search the whole log text, so a message from an earlier
 * step counts too. startChild and finishChild belong together: the second closes the handle the
 * first returns.
 */
#include "Expectations.h"

#include "TestNetwork.h"
#include "Machine.h"

namespace expect {

const wchar_t kServiceName[] = L"ZolrNdisuio";
const wchar_t kComponentId[] = L"ZOLR_ZOLRNDISUIO";

namespace {

const wchar_t kInstalledImage[] = L"\\drivers\\ZolrNdisuio.sys";
const wchar_t kInfCopy[] = L"\\inf\\ZolrNdisuio.inf";
const wchar_t kPackageImage[] = L"drivers\\zolrndisuio\\x86\\ZolrNdisuio.sys";
// Killing a child that overran is the one way to keep the run bounded; its exit code then says so.
constexpr DWORD kOverran = 0xFFFFFFFF;

}  // namespace

zol::String adapter() { return zol::String(TEST_ADAPTER_NAME); }

void installed(Checks& checks) {
    const machine::Service service = machine::service(kServiceName);
    checks.that(service.exists, "the service ZolrNdisuio exists");
    checks.equal<unsigned long>(service.state, SERVICE_RUNNING, "the service runs");
    checks.equal<unsigned long>(service.type, SERVICE_KERNEL_DRIVER, "the service is a kernel driver");
    // Wine loads a driver only from an absolute image path.
    checks.that(service.imagePath.size() > 3 && service.imagePath.compare(1, 2, L":\\") == 0,
                "the service's image path is absolute: " + machine::narrow(service.imagePath));
    const std::wstring image = machine::systemPath(kInstalledImage);
    checks.that(machine::sameContents(image, machine::programFolder() + kPackageImage),
                "the drivers folder holds the package's image");
    checks.that(machine::fileExists(machine::windowsPath(kInfCopy)), "the INF folder holds the INF's copy");
    checks.that(machine::componentRegistered(kComponentId), "the component ZOLR_ZOLRNDISUIO is registered");
}

void removed(Checks& checks) {
    checks.that(!machine::service(kServiceName).exists, "the service ZolrNdisuio is gone");
    checks.that(!machine::fileExists(machine::systemPath(kInstalledImage)), "the image is gone from the drivers folder");
    checks.that(!machine::fileExists(machine::windowsPath(kInfCopy)), "the INF's copy is gone");
    // Windows may compile an INF into a PNF beside it, so removal has to cover that file as well.
    checks.that(!machine::fileExists(machine::windowsPath(L"\\inf\\ZolrNdisuio.pnf")), "no PNF is left");
    checks.that(!machine::componentRegistered(kComponentId), "the component ZOLR_ZOLRNDISUIO is no longer registered");
}

void logged(Checks& checks, const std::string& text) {
    checks.that(machine::logText().find(text) != std::string::npos, "the log says \"" + text + "\"");
}

void notLogged(Checks& checks, const std::string& text) {
    checks.that(machine::logText().find(text) == std::string::npos, "the log does not say \"" + text + "\"");
}

unsigned long long nowMs() { return GetTickCount64(); }

// CreateEventW opens the event if the name already exists, so parent and child can both call this,
// in either order.
HANDLE event(const wchar_t* name) { return CreateEventW(nullptr, FALSE, FALSE, name); }

HANDLE startChild(const std::wstring& arguments) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer. TRUE
    // lets the child inherit handles, standard output among them.
    if (!CreateProcessW(self, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child))
        return nullptr;
    CloseHandle(child.hThread);
    return child.hProcess;
}

DWORD finishChild(HANDLE child, DWORD timeoutMs) {
    // A child that failed to start reports the same code as one that overran.
    if (child == nullptr) return kOverran;
    DWORD code = kOverran;
    if (WaitForSingleObject(child, timeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(child, &code);
    } else {
        TerminateProcess(child, kOverran);
        // TerminateProcess only starts the end; this waits until the process is really gone.
        WaitForSingleObject(child, timeoutMs);
    }
    CloseHandle(child);
    return code;
}

}  // namespace expect
