#include "platform/netcfg/InfInstaller.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/Advapi32.h"
#include "platform/Errors.h"
#include "platform/Kernel32.h"
#include "platform/NetCfg.h"
#include "platform/SetupApi.h"
#include "platform/setupapi/HostFiles.h"
#include "platform/setupapi/InfFolder.h"

namespace platform {

namespace {

constexpr const char16_t* kServicesSuffix = u".Services";
constexpr const char16_t* kRemoveServicesSuffix = u".Remove.Services";
constexpr const char16_t* kDefaultDestDir = u"DefaultDestDir";
constexpr DWORD kDefaultServiceType = SERVICE_KERNEL_DRIVER;
constexpr DWORD kDefaultStartType = SERVICE_DEMAND_START;
constexpr DWORD kDefaultErrorControl = SERVICE_ERROR_NORMAL;

HRESULT fromLastError(DWORD fallback) {
    const DWORD error = GetLastError();
    return HRESULT_FROM_WIN32(error != 0 ? error : fallback);
}

const std::u16string* field(const InfFile::Line& line, std::size_t number) {
    return number >= 1 && number <= line.fields.size() ? &line.fields[number - 1] : nullptr;
}

std::vector<std::u16string> splitCommas(const std::u16string& text) {
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(u',', start);
        std::u16string part = text.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start);
        while (!part.empty() && part.front() == u' ') part.erase(part.begin());
        while (!part.empty() && part.back() == u' ') part.pop_back();
        if (!part.empty()) parts.push_back(part);
        if (comma == std::u16string::npos) return parts;
        start = comma + 1;
    }
}

// Replaces %N% directory ids in a path; false when one is unknown.
bool expandDirectoryIds(const std::u16string& text, std::u16string& expanded) {
    expanded.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t close = text[i] == u'%' ? text.find(u'%', i + 1) : std::u16string::npos;
        if (close == std::u16string::npos) {
            expanded.push_back(text[i]);
            continue;
        }
        const std::u16string folder = InfInstaller::folderOfDirectoryId(text.substr(i + 1, close - i - 1));
        if (folder.empty()) return false;
        expanded += folder;
        i = close;
    }
    return true;
}

// The Windows folder a copy section's files go to, from DestinationDirs; "" when the INF does not say.
std::u16string destinationOf(const InfFile& inf, const std::u16string& copySection) {
    const InfFile::Section* dirs = inf.findSection(u"DestinationDirs");
    if (dirs == nullptr) return std::u16string();
    const InfFile::Line* chosen = nullptr;
    const InfFile::Line* fallback = nullptr;
    for (const InfFile::Line& line : dirs->lines) {
        if (!line.hasKey) continue;
        if (chosen == nullptr && InfFile::equalNoCase(line.key, copySection)) chosen = &line;
        if (fallback == nullptr && InfFile::equalNoCase(line.key, kDefaultDestDir)) fallback = &line;
    }
    if (chosen == nullptr) chosen = fallback;
    if (chosen == nullptr || chosen->fields.empty()) return std::u16string();
    std::u16string folder = InfInstaller::folderOfDirectoryId(chosen->fields[0]);
    if (!folder.empty() && chosen->fields.size() > 1 && !chosen->fields[1].empty()) folder += u"\\" + chosen->fields[1];
    return folder;
}

HRESULT addCopy(InstallPlan& plan, const std::u16string& destinationFolder, const std::u16string& destinationName,
                const std::u16string& sourceName) {
    if (destinationFolder.empty() || destinationName.empty()) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    InstallPlan::FileCopy copy;
    copy.source = HostFiles::hostPath(plan.sourceLocation + u"\\" + sourceName);
    copy.destination = HostFiles::hostPath(destinationFolder + u"\\" + destinationName);
    if (copy.source.empty() || copy.destination.empty()) return fromLastError(ERROR_PATH_NOT_FOUND);
    if (!HostFiles::exists(copy.source)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    copy.intoInfFolder = InfFile::equalNoCase(destinationFolder, HostFiles::kInfFolder);
    plan.copies.push_back(copy);
    return S_OK;
}

HRESULT planCopies(const InfFile& inf, const InfFile::Section& install, InstallPlan& plan) {
    for (const InfFile::Line& line : install.lines) {
        if (!line.hasKey || !InfFile::equalNoCase(line.key, u"CopyFiles")) continue;
        for (const std::u16string& value : line.fields) {
            for (const std::u16string& name : splitCommas(value)) {
                if (name.front() == u'@') {
                    const std::u16string file = name.substr(1);
                    const HRESULT result = addCopy(plan, destinationOf(inf, kDefaultDestDir), file, file);
                    if (FAILED(result)) return result;
                    continue;
                }
                const InfFile::Section* files = inf.findSection(name);
                if (files == nullptr) return HRESULT_FROM_WIN32(ERROR_SECTION_NOT_FOUND);
                const std::u16string folder = destinationOf(inf, name);
                for (const InfFile::Line& file : files->lines) {
                    const std::u16string* destination = field(file, 1);
                    if (destination == nullptr) continue;
                    const std::u16string* source = field(file, 2);
                    const HRESULT result =
                        addCopy(plan, folder, *destination, source && !source->empty() ? *source : *destination);
                    if (FAILED(result)) return result;
                }
            }
        }
    }
    return S_OK;
}

DWORD numberOr(const InfFile& inf, const std::u16string& section, const char16_t* key, DWORD fallback) {
    const std::u16string text = inf.value(section, key);
    if (text.empty()) return fallback;
    const std::string narrow = HostFiles::narrow(text);
    char* end = nullptr;
    const unsigned long value = std::strtoul(narrow.c_str(), &end, 0);
    return end != nullptr && *end == 0 ? static_cast<DWORD>(value) : fallback;
}

HRESULT planServices(const InfFile& inf, const std::u16string& installSection, InstallPlan& plan) {
    const InfFile::Section* services = inf.findSection(installSection + kServicesSuffix);
    if (services == nullptr) return S_OK;
    for (const InfFile::Line& line : services->lines) {
        if (!line.hasKey || !InfFile::equalNoCase(line.key, u"AddService")) continue;
        const std::u16string* name = field(line, 1);
        const std::u16string* section = field(line, 3);
        if (name == nullptr || name->empty() || section == nullptr || inf.findSection(*section) == nullptr)
            return HRESULT_FROM_WIN32(ERROR_SECTION_NOT_FOUND);
        InstallPlan::Service service;
        service.name = *name;
        service.displayName = inf.value(*section, u"DisplayName");
        if (service.displayName.empty()) service.displayName = *name;
        service.type = numberOr(inf, *section, u"ServiceType", kDefaultServiceType);
        service.start = numberOr(inf, *section, u"StartType", kDefaultStartType);
        service.errorControl = numberOr(inf, *section, u"ErrorControl", kDefaultErrorControl);
        if (!expandDirectoryIds(inf.value(*section, u"ServiceBinary"), service.binary) || service.binary.empty())
            return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
        plan.services.push_back(service);
    }
    return S_OK;
}

// The model line of the INF that offers the id: its install section, or "".
std::u16string installSectionFor(const InfFile& inf, const std::u16string& id) {
    const InfFile::Section* manufacturer = inf.findSection(u"Manufacturer");
    if (manufacturer == nullptr) return std::u16string();
    for (const InfFile::Line& maker : manufacturer->lines) {
        const std::u16string* modelsName = field(maker, 1);
        const InfFile::Section* models = modelsName ? inf.findSection(*modelsName) : nullptr;
        if (models == nullptr) continue;
        for (const InfFile::Line& model : models->lines) {
            const std::u16string* section = field(model, 1);
            const std::u16string* hardwareId = field(model, 2);
            if (section && hardwareId && InfFile::equalNoCase(*hardwareId, id) && inf.findSection(*section))
                return *section;
        }
    }
    return std::u16string();
}

std::unique_ptr<InfFile> readInf(const std::string& hostPath) {
    std::string bytes;
    if (!HostFiles::read(hostPath, bytes)) return nullptr;
    InfFile::Error error;
    return InfFile::parse(bytes, error);
}

// The network class installer keeps an installed component's INF in the INF folder under the name it shipped with
// as well (beside its OEM copy), with its .pnf; the library's uninstallation reads the component's id there and
// removes both.
void keepUnderShippedName(const std::string& oemHostPath, InstallPlan& plan) {
    const std::u16string shipped = InfFolder::originalName(oemHostPath);
    if (shipped.empty() || shipped.find(u'\\') != std::u16string::npos) return;
    InstallPlan::FileCopy copy;
    copy.source = oemHostPath;
    copy.destination = HostFiles::hostPath(std::u16string(HostFiles::kInfFolder) + u"\\" + shipped);
    copy.intoInfFolder = true;
    if (!copy.destination.empty() && copy.destination != oemHostPath) plan.copies.push_back(copy);
}

struct ServiceManager {
    SC_HANDLE handle = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ~ServiceManager() {
        if (handle != nullptr) CloseServiceHandle(handle);
    }
};

}  // namespace

std::u16string InfInstaller::folderOfDirectoryId(const std::u16string& id) { return InfFile::folderOfDirectoryId(id); }

HRESULT InfInstaller::planInstall(const std::u16string& id, const GUID& classGuid, InstallPlan& plan) {
    // OEM copies first: they are what SetupCopyOEMInfW made for installing.
    std::vector<std::string> candidates = InfFolder::infFiles();
    std::stable_partition(candidates.begin(), candidates.end(), [](const std::string& path) {
        return path.compare(path.rfind('/') + 1, 3, "oem") == 0;
    });
    for (const std::string& path : candidates) {
        std::unique_ptr<InfFile> inf = readInf(path);
        if (!inf || !inf->hasWin4Signature()) continue;
        const std::u16string infClass = inf->value(u"Version", u"ClassGUID");
        GUID declared{};
        if (!infClass.empty() && (!guidFromText(infClass, declared) || declared != classGuid)) continue;
        const std::u16string section = installSectionFor(*inf, id);
        if (section.empty()) continue;

        const std::string name = path.substr(path.rfind('/') + 1);
        plan = InstallPlan();
        plan.record.id = id;
        plan.record.classGuid = classGuid;
        plan.record.infPath = std::u16string(HostFiles::kInfFolder) + u"\\" + HostFiles::widen(name);
        plan.record.installSection = section;
        plan.sourceLocation = InfFolder::sourceLocation(path);
        if (plan.sourceLocation.empty()) plan.sourceLocation = HostFiles::kInfFolder;
        const HRESULT copies = planCopies(*inf, *inf->findSection(section), plan);
        if (FAILED(copies)) return copies;
        keepUnderShippedName(path, plan);
        return planServices(*inf, section, plan);
    }
    SetLastError(ERROR_NO_DRIVER_SELECTED);
    return SPAPI_E_NO_DRIVER_SELECTED;
}

HRESULT InfInstaller::planRemove(const ComponentRecord& record, RemovePlan& plan) {
    plan = RemovePlan();
    plan.id = record.id;
    const std::string path = HostFiles::hostPath(record.infPath);
    std::unique_ptr<InfFile> inf = path.empty() ? nullptr : readInf(path);
    // Without its INF the component still goes; its services then stay, as on Windows.
    if (!inf) return S_OK;
    const InfFile::Section* remove = inf->findSection(record.installSection + kRemoveServicesSuffix);
    if (remove == nullptr) return S_OK;
    for (const InfFile::Line& line : remove->lines) {
        if (!line.hasKey || !InfFile::equalNoCase(line.key, u"DelService")) continue;
        const std::u16string* name = field(line, 1);
        if (name != nullptr && !name->empty()) plan.services.push_back(*name);
    }
    return S_OK;
}

HRESULT InfInstaller::execute(const InstallPlan& plan) {
    for (const InstallPlan::FileCopy& copy : plan.copies) {
        std::string bytes;
        const std::size_t slash = copy.destination.rfind('/');
        if (!HostFiles::read(copy.source, bytes) || !HostFiles::makeFolders(copy.destination.substr(0, slash)) ||
            !HostFiles::write(copy.destination, bytes))
            return fromLastError(ERROR_FILE_NOT_FOUND);
        if (copy.intoInfFolder) InfFolder::precompile(copy.destination, plan.sourceLocation, std::u16string());
    }
    if (!plan.services.empty()) {
        ServiceManager manager;
        if (manager.handle == nullptr) return fromLastError(ERROR_ACCESS_DENIED);
        for (const InstallPlan::Service& service : plan.services) {
            SC_HANDLE created = CreateServiceW(manager.handle, service.name.c_str(), service.displayName.c_str(),
                                               SERVICE_ALL_ACCESS, service.type, service.start, service.errorControl,
                                               service.binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
            if (created == nullptr && GetLastError() != ERROR_SERVICE_EXISTS) return fromLastError(ERROR_ACCESS_DENIED);
            if (created != nullptr) CloseServiceHandle(created);
        }
    }
    if (!ComponentStore::save(plan.record)) return fromLastError(ERROR_ACCESS_DENIED);
    return S_OK;
}

HRESULT InfInstaller::execute(const RemovePlan& plan) {
    if (!plan.services.empty()) {
        ServiceManager manager;
        if (manager.handle == nullptr) return fromLastError(ERROR_ACCESS_DENIED);
        for (const std::u16string& name : plan.services) {
            SC_HANDLE service = OpenServiceA(manager.handle, HostFiles::narrow(name).c_str(), SERVICE_ALL_ACCESS);
            if (service == nullptr) {
                if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) continue;
                return fromLastError(ERROR_ACCESS_DENIED);
            }
            const BOOL deleted = DeleteService(service);
            const DWORD error = GetLastError();
            CloseServiceHandle(service);
            if (!deleted && error != ERROR_SERVICE_MARKED_FOR_DELETE) return HRESULT_FROM_WIN32(error);
        }
    }
    ComponentStore::remove(plan.id);
    return S_OK;
}

}  // namespace platform
