#include "zol/OperatingSystem.h"

namespace zol {

namespace {

enum MajorCode { kUnknownMajor, kWin2000, kWinXp, kWinServer2003, kWinVista, kWin7 };
enum DistributionCode { kStandard, kWinPe };
enum ArchitectureCode { kUnknownArchitecture, kX86_32, kX86_64 };

}  // namespace

#define ZOL_ENUM_VALUE(Type, name, code) \
    const Type& Type::name() {           \
        static const Type value(code);   \
        return value;                    \
    }

ZOL_ENUM_VALUE(OperatingSystemMajorVersion, WIN_2000, kWin2000)
ZOL_ENUM_VALUE(OperatingSystemMajorVersion, WIN_XP, kWinXp)
ZOL_ENUM_VALUE(OperatingSystemMajorVersion, WIN_SERVER_2003, kWinServer2003)
ZOL_ENUM_VALUE(OperatingSystemMajorVersion, WIN_VISTA, kWinVista)
ZOL_ENUM_VALUE(OperatingSystemMajorVersion, WIN_7, kWin7)
ZOL_ENUM_VALUE(OperatingSystemMajorVersion, UNKNOWN, kUnknownMajor)
ZOL_ENUM_VALUE(OperatingSystemDistribution, STANDARD, kStandard)
ZOL_ENUM_VALUE(OperatingSystemDistribution, WIN_PE, kWinPe)
ZOL_ENUM_VALUE(OperatingSystemArchitecture, X86_32, kX86_32)
ZOL_ENUM_VALUE(OperatingSystemArchitecture, X86_64, kX86_64)
ZOL_ENUM_VALUE(OperatingSystemArchitecture, UNKNOWN, kUnknownArchitecture)

#undef ZOL_ENUM_VALUE

String OperatingSystemMajorVersion::toString() const {
    switch (code_) {
    case kWin2000: return "2000";
    case kWinXp: return "XP";
    case kWinServer2003: return "Server 2003";
    case kWinVista: return "Vista";
    case kWin7: return "7";
    default: return "Unknown";
    }
}

String OperatingSystemDistribution::toString() const { return code_ == kWinPe ? "WinPE" : "Standard"; }

String OperatingSystemArchitecture::toString() const {
    switch (code_) {
    case kX86_32: return "x86_32";
    case kX86_64: return "x86_64";
    default: return "Unknown";
    }
}

}  // namespace zol
