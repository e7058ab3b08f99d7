#pragma once

#include "zol/Export.h"
#include "zol/String.h"

namespace zol {

// The Windows release a machine runs; UNKNOWN for any other system (Linux included).
class ZOL_API OperatingSystemMajorVersion {
public:
    static const OperatingSystemMajorVersion& WIN_2000();
    static const OperatingSystemMajorVersion& WIN_XP();
    static const OperatingSystemMajorVersion& WIN_SERVER_2003();
    static const OperatingSystemMajorVersion& WIN_VISTA();
    static const OperatingSystemMajorVersion& WIN_7();
    static const OperatingSystemMajorVersion& UNKNOWN();

    bool operator==(const OperatingSystemMajorVersion& other) const { return code_ == other.code_; }
    bool operator!=(const OperatingSystemMajorVersion& other) const { return code_ != other.code_; }
    // "2000", "XP", "Server 2003", "Vista", "7" or "Unknown".
    String toString() const;

private:
    explicit OperatingSystemMajorVersion(int code) : code_(code) {}
    int code_;
};

// The edition: a full installation, or the preinstallation environment WinPE.
class ZOL_API OperatingSystemDistribution {
public:
    static const OperatingSystemDistribution& STANDARD();
    static const OperatingSystemDistribution& WIN_PE();

    bool operator==(const OperatingSystemDistribution& other) const { return code_ == other.code_; }
    bool operator!=(const OperatingSystemDistribution& other) const { return code_ != other.code_; }
    // "Standard" or "WinPE".
    String toString() const;

private:
    explicit OperatingSystemDistribution(int code) : code_(code) {}
    int code_;
};

// The processor architecture of the operating system (not of the calling process).
class ZOL_API OperatingSystemArchitecture {
public:
    static const OperatingSystemArchitecture& X86_32();
    static const OperatingSystemArchitecture& X86_64();
    static const OperatingSystemArchitecture& UNKNOWN();

    bool operator==(const OperatingSystemArchitecture& other) const { return code_ == other.code_; }
    bool operator!=(const OperatingSystemArchitecture& other) const { return code_ != other.code_; }
    // "x86_32", "x86_64" or "Unknown".
    String toString() const;

private:
    explicit OperatingSystemArchitecture(int code) : code_(code) {}
    int code_;
};

// What the machine runs, read afresh by every getCurrentOperatingSystem call.
class ZOL_API OperatingSystem {
public:
    static OperatingSystem getCurrentOperatingSystem();

    const OperatingSystemMajorVersion& getMajor() const { return major_; }
    const OperatingSystemDistribution& getDistribution() const { return distribution_; }
    const OperatingSystemArchitecture& getArchitecture() const { return architecture_; }

    OperatingSystem(const OperatingSystemMajorVersion& major, const OperatingSystemDistribution& distribution,
                    const OperatingSystemArchitecture& architecture)
        : major_(major), distribution_(distribution), architecture_(architecture) {}

private:
    OperatingSystemMajorVersion major_;
    OperatingSystemDistribution distribution_;
    OperatingSystemArchitecture architecture_;
};

}  // namespace zol
