#include "platform/netcfg/ComponentStore.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "platform/internal/StateReport.h"
#include "platform/internal/MachineRoot.h"
#include "platform/setupapi/HostFiles.h"

namespace platform {

namespace {

constexpr const char* kComponentsFolder = "netcfg/components";
constexpr const char* kBehaviourFile = "netcfg/behaviour";
constexpr const char* kIdKey = "id=";
constexpr const char* kClassKey = "class=";
constexpr const char* kInfKey = "inf=";
constexpr const char* kSectionKey = "install=";
constexpr std::size_t kGuidTextLength = 38;

// Component ids are compared without case, so the file is named after the id in lower case; other characters than
// letters, digits and _ - . are written as %XXXX so no id can name a path.
std::string fileNameOf(const std::u16string& id) {
    std::string name;
    for (char16_t c : id) {
        const char16_t lower = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
        const bool plain = (lower >= u'a' && lower <= u'z') || (lower >= u'0' && lower <= u'9') || lower == u'_' ||
                           lower == u'-' || lower == u'.';
        if (plain && !(lower == u'.' && name.empty())) {
            name.push_back(static_cast<char>(lower));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "%%%04X", static_cast<unsigned int>(lower));
            name += escaped;
        }
    }
    return name;
}

std::string folder() {
    const std::string path = MachineRoot::file(std::string(kComponentsFolder) + "/.");
    return path.empty() ? path : path.substr(0, path.size() - 2);
}

std::string valueOf(const std::string& text, const char* key) {
    const std::string wanted = std::string("\n") + key;
    const std::size_t at = ("\n" + text).find(wanted);
    if (at == std::string::npos) return "";
    const std::size_t begin = at + wanted.size() - 1;
    const std::size_t end = text.find('\n', begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Whether the line "key=..." is there, ended by its newline, so that a record cut short is never taken for whole.
bool hasWholeLine(const std::string& text, const char* key) {
    const std::string wanted = std::string("\n") + key;
    const std::size_t at = ("\n" + text).find(wanted);
    return at != std::string::npos && text.find('\n', at + wanted.size() - 1) != std::string::npos;
}

// A whole record of the component: every line there and ended, its own id, a class, an INF and a section.
bool parse(const std::string& text, const std::u16string& id, ComponentRecord& record) {
    for (const char* key : {kIdKey, kClassKey, kInfKey, kSectionKey})
        if (!hasWholeLine(text, key)) return false;
    record.id = HostFiles::widen(valueOf(text, kIdKey));
    record.infPath = HostFiles::widen(valueOf(text, kInfKey));
    record.installSection = HostFiles::widen(valueOf(text, kSectionKey));
    return fileNameOf(record.id) == fileNameOf(id) && !record.infPath.empty() && !record.installSection.empty() &&
           guidFromText(HostFiles::widen(valueOf(text, kClassKey)), record.classGuid);
}

}  // namespace

std::u16string guidText(const GUID& guid) {
    char text[kGuidTextLength + 1];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned int>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return HostFiles::widen(text);
}

bool guidFromText(const std::u16string& text, GUID& guid) {
    const std::string narrow = HostFiles::narrow(text);
    if (narrow.size() != kGuidTextLength) return false;
    unsigned int data1, data2, data3, bytes[8];
    char close = 0;
    const int parsed = std::sscanf(narrow.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &data1, &data2, &data3,
                                   &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4], &bytes[5], &bytes[6],
                                   &bytes[7], &close);
    if (parsed != 12 || close != '}') return false;
    guid.Data1 = data1;
    guid.Data2 = static_cast<WORD>(data2);
    guid.Data3 = static_cast<WORD>(data3);
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<BYTE>(bytes[i]);
    return true;
}

ComponentStore::Loaded ComponentStore::load(const std::u16string& id, ComponentRecord& record) {
    const std::string base = folder();
    std::string text;
    if (base.empty() || id.empty()) return Loaded::Missing;
    const std::string path = base + "/" + fileNameOf(id);
    // A record the root refuses to open (a FIFO, a folder, a hard link) is there but cannot be read.
    if (!HostFiles::read(path, text)) return errno == EUCLEAN || errno == EISDIR ? Loaded::Corrupt : Loaded::Missing;
    if (parse(text, id, record)) return Loaded::Found;
    StateReport::tell("the network component record " + path + " is corrupt: it cannot be read as a component");
    return Loaded::Corrupt;
}

bool ComponentStore::find(const std::u16string& id, ComponentRecord& record) {
    return load(id, record) == Loaded::Found;
}

bool ComponentStore::save(const ComponentRecord& record) {
    const std::string base = folder();
    if (base.empty() || record.id.empty()) return false;
    const std::string text = std::string(kIdKey) + HostFiles::narrow(record.id) + "\n" + kClassKey +
                             HostFiles::narrow(guidText(record.classGuid)) + "\n" + kInfKey +
                             HostFiles::narrow(record.infPath) + "\n" + kSectionKey +
                             HostFiles::narrow(record.installSection) + "\n";
    return HostFiles::write(base + "/" + fileNameOf(record.id), text);
}

bool ComponentStore::remove(const std::u16string& id) {
    const std::string base = folder();
    return !base.empty() && !id.empty() && MachineRoot::unlink(base + "/" + fileNameOf(id));
}

std::string ComponentStore::corruptRecord(const std::u16string& id) {
    const std::string base = folder();
    if (base.empty() || id.empty()) return "";
    const std::string path = base + "/" + fileNameOf(id);
    ComponentRecord record;
    std::string text;
    if (!HostFiles::read(path, text)) return errno == EUCLEAN || errno == EISDIR ? path : "";
    return parse(text, id, record) ? "" : path;
}

std::vector<std::u16string> ComponentStore::ids() {
    std::vector<std::u16string> found;
    const std::string base = folder();
    for (const std::string& name : HostFiles::names(base)) {
        std::string text;
        if (HostFiles::read(base + "/" + name, text)) found.push_back(HostFiles::widen(valueOf(text, kIdKey)));
    }
    return found;
}

bool NetCfgBehaviour::has(const std::string& wanted) {
    const std::string path = MachineRoot::file(kBehaviourFile);
    std::string text;
    if (path.empty() || !HostFiles::read(path, text)) return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line == wanted) return true;
        start = end + 1;
    }
    return false;
}

bool NetCfgBehaviour::installCancelled() { return has("install=cancelled"); }
bool NetCfgBehaviour::applyNeedsReboot() { return has("apply=reboot"); }

}  // namespace platform
