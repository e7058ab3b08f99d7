#pragma once

#include <string>

namespace duzaviv {

// Whether the library can find the driver package it installs the driver from, searched as the library searches.
class DriverPackageCheck {
public:
    // "" when a package is found; otherwise what the tool says: the folders searched and what to do.
    static std::string missing();
};

}  // namespace duzaviv
