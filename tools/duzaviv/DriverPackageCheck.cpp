#include "DriverPackageCheck.h"

#include "duzAviv/DriverPackage.h"
#include "duzAviv/NetworkDriverInstaller.h"

namespace duzaviv {

std::string DriverPackageCheck::missing() {
    duzAviv::NetworkDriverInstaller installer(false, false, "Setup_qbek.exe", "", "-u");
    WCHAR folder[duzAviv::NetworkDriverInstaller::kPathLength] = {};
    const bool knowsProgramFolder = installer.getModuleDirectory(folder);
    zol::String package;
    zol::String searched;
    if (duzAviv::DriverPackage::find(knowsProgramFolder ? folder : nullptr, &package, &searched)) return "";
    return std::string("no driver package with a ") +
           duzAviv::DriverPackage::architectureFolder().getUTF8String().c_str() + " folder in " +
           searched.getUTF8String().c_str() + "; set " + duzAviv::DriverPackage::kFolderVariable +
           " to a package folder, or reinstall duzAviv";
}

}  // namespace duzaviv
