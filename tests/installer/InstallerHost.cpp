// A host program for the installer tests, run from a folder of the test's own, so that its module directory (and
// so the driver package and the external installer beside it) is that folder.
//   installer_host <cwd> install        installDriver from the host's folder; prints the result in hex
//   installer_host <cwd> external       an installer with the external program: installAndStartDriver, destroyed
//   installer_host <cwd> start          installAndStartDriver without the external program; prints 1 or 0
//   installer_host <cwd> copies         an installer with the external program and a copy of it, both destroyed
//   installer_host <cwd> hold-lock <d>  holds the network configuration's write lock as <d>; prints "held"
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "duzAviv/NetworkDriverInstaller.h"

namespace {

constexpr unsigned int kHoldSeconds = 60;

int install() {
    duzAviv::NetworkDriverInstaller installer(false, false, "Setup_qbek.exe", "", "-u");
    WCHAR directory[duzAviv::NetworkDriverInstaller::kPathLength];
    if (!installer.getModuleDirectory(directory)) return 2;
    std::printf("%08X\n", static_cast<unsigned int>(installer.installDriver(&GUID_DEVCLASS_NETTRANS, directory)));
    return 0;
}

int external() {
    {
        duzAviv::NetworkDriverInstaller installer(true, false, "Setup_qbek.exe", "", "-u");
        std::printf("installed %d\n", installer.installAndStartDriver() ? 1 : 0);
    }
    std::printf("done\n");
    return 0;
}

int start() {
    duzAviv::NetworkDriverInstaller installer(false, false, "Setup_qbek.exe", "", "-u");
    std::printf("%d\n", installer.installAndStartDriver() ? 1 : 0);
    return 0;
}

int copies() {
    duzAviv::NetworkDriverInstaller installer(true, false, "Setup_qbek.exe", "", "-u");
    duzAviv::NetworkDriverInstaller copy(installer);
    return 0;
}

int holdLock(const char* description) {
    if (CoInitialize(nullptr) != S_OK) return 2;
    INetCfg* netCfg = nullptr;
    if (CoCreateInstance(CLSID_CNetCfg, nullptr, CLSCTX_INPROC_SERVER, IID_INetCfg,
                         reinterpret_cast<void**>(&netCfg)) != S_OK)
        return 2;
    INetCfgLock* lock = nullptr;
    netCfg->QueryInterface(IID_INetCfgLock, reinterpret_cast<void**>(&lock));
    const zol::String who(description);
    if (lock == nullptr || lock->AcquireWriteLock(0, who.getUCS2Buffer(), nullptr) != S_OK) return 3;
    std::printf("held\n");
    std::fflush(stdout);
    // Ended by the test; the kernel gives the lock back when this process dies.
    sleep(kHoldSeconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || chdir(argv[1]) != 0) return 2;
    const char* command = argv[2];
    if (std::strcmp(command, "install") == 0) return install();
    if (std::strcmp(command, "external") == 0) return external();
    if (std::strcmp(command, "start") == 0) return start();
    if (std::strcmp(command, "copies") == 0) return copies();
    if (std::strcmp(command, "hold-lock") == 0 && argc > 3) return holdLock(argv[3]);
    return 2;
}
