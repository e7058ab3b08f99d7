#include "platform/testing/MachineIdentityFile.h"

#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "platform/internal/MachineRoot.h"
#include "platform/internal/StateReport.h"
#include "platform/setupapi/HostFiles.h"

namespace platform {
namespace {

constexpr const char* kFileName = "identity";

template <typename T>
struct Name {
    T value;
    const char* text;
};

constexpr Name<MachineIdentity::Major> kMajors[] = {
    {MachineIdentity::Major::None, "none"},
    {MachineIdentity::Major::Windows2000, "2000"},
    {MachineIdentity::Major::WindowsXP, "xp"},
    {MachineIdentity::Major::WindowsServer2003, "server2003"},
    {MachineIdentity::Major::WindowsVista, "vista"},
    {MachineIdentity::Major::Windows7, "7"},
};
constexpr Name<MachineIdentity::Distribution> kDistributions[] = {
    {MachineIdentity::Distribution::Standard, "standard"},
    {MachineIdentity::Distribution::WindowsPE, "pe"},
};
constexpr Name<MachineIdentity::Architecture> kArchitectures[] = {
    {MachineIdentity::Architecture::Unknown, "unknown"},
    {MachineIdentity::Architecture::X86_32, "x86"},
    {MachineIdentity::Architecture::X86_64, "x64"},
};
constexpr Name<bool> kFlags[] = {{false, "0"}, {true, "1"}};

template <typename T, std::size_t N>
const char* textOf(const Name<T> (&names)[N], T value) {
    for (const auto& name : names) {
        if (name.value == value) return name.text;
    }
    return "";
}

template <typename T, std::size_t N>
bool valueOf(const Name<T> (&names)[N], const std::string& text, T* value) {
    for (const auto& name : names) {
        if (text == name.text) {
            *value = name.value;
            return true;
        }
    }
    return false;
}

bool setField(const std::string& key, const std::string& value, MachineIdentity* identity) {
    if (key == "major") return valueOf(kMajors, value, &identity->major);
    if (key == "distribution") return valueOf(kDistributions, value, &identity->distribution);
    if (key == "architecture") return valueOf(kArchitectures, value, &identity->architecture);
    if (key == "wow64") return valueOf(kFlags, value, &identity->wow64);
    return false;
}

// The testing library's identity is the file's from the moment it is loaded.
[[maybe_unused]] const bool kInstalled = (MachineIdentity::installSource(&MachineIdentityFile::read), true);

}  // namespace

std::string MachineIdentityFile::toText(const MachineIdentity& identity) {
    std::ostringstream out;
    out << "major=" << textOf(kMajors, identity.major) << "\n"
        << "distribution=" << textOf(kDistributions, identity.distribution) << "\n"
        << "architecture=" << textOf(kArchitectures, identity.architecture) << "\n"
        << "wow64=" << textOf(kFlags, identity.wow64) << "\n";
    return out.str();
}

bool MachineIdentityFile::fromText(const std::string& text, MachineIdentity* identity, std::string* error) {
    *identity = MachineIdentity::host();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || !setField(line.substr(0, equals), line.substr(equals + 1), identity)) {
            *error = "unknown line \"" + line + "\"";
            return false;
        }
    }
    error->clear();
    return true;
}

MachineIdentity MachineIdentityFile::read(std::string* error) {
    std::string reason;
    MachineIdentity identity = MachineIdentity::host();
    const std::string root = MachineRoot::path();
    if (!root.empty()) {
        std::string text;
        if (HostFiles::read(root + "/" + kFileName, text) && !fromText(text, &identity, &reason))
            identity = MachineIdentity::host();
    }
    if (error) {
        *error = reason;
    } else if (!reason.empty()) {
        StateReport::tell("machine identity file " + root + "/" + kFileName + ": " + reason + "; using the host");
    }
    return identity;
}

bool MachineIdentityFile::write(const MachineIdentity& identity) {
    const std::string path = MachineRoot::file(kFileName);
    if (path.empty()) return false;
    return HostFiles::write(path, toText(identity));
}

bool MachineIdentityFile::clear() {
    const std::string path = MachineRoot::file(kFileName);
    return !path.empty() && (MachineRoot::unlink(path) || errno == ENOENT);
}

}  // namespace platform
