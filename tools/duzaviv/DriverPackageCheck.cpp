#include "DriverPackageCheck.h"

#include "duzAviv/DriverMaintenance.h"

namespace duzaviv {

std::string DriverPackageCheck::missing() {
    const duzAviv::DriverMaintenance::Package package = duzAviv::DriverMaintenance::package();
    if (package.found) return "";
    return "no driver package with a " + package.architectureFolder + " folder in " + package.searchedText + "; set " +
           package.folderVariable + " to a package folder, or reinstall duzAviv";
}

}  // namespace duzaviv
