#include "platform/internal/ServiceDatabase.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/Errors.h"
#include "platform/internal/Clock.h"
#include "platform/internal/MachineRoot.h"
#include "platform/internal/ObjectFileName.h"
#include "platform/internal/ServiceBehaviour.h"
#include "platform/internal/ServiceImagePath.h"
#include "platform/internal/ServiceRecord.h"
#include "platform/internal/StateReport.h"
#include "platform/internal/Text.h"
#include "platform/internal/Win32Error.h"

namespace platform {
namespace {

constexpr const char* kFolder = "services/";
constexpr const char* kLockFile = ".lock";
constexpr const char* kRecordSuffix = ".service";
constexpr const char* kHoldsSuffix = ".holds";
constexpr const char* kBehaviourSuffix = ".behaviour";
constexpr const char* kPartialSuffix = ".partial";
constexpr std::size_t kLongestName = 256;
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

std::string keyOf(const std::u16string& name) { return ObjectFileName::encode(Text::upper(name)); }

std::string fileOf(const std::u16string& name, const char* suffix) {
    const std::string key = keyOf(name);
    return key.empty() ? "" : MachineRoot::file(kFolder + key + suffix);
}

int openOwnerOnly(const std::string& path) {
    return MachineRoot::open(path, O_RDWR | O_CREAT, kOwnerOnly);
}

bool flockRetrying(int fd, int operation) {
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// The database lock, held for one operation.
class Session {
public:
    Session() : fd_(-1), error_(ERROR_DATABASE_DOES_NOT_EXIST) {
        const std::string path = MachineRoot::file(std::string(kFolder) + kLockFile);
        if (path.empty()) return;
        fd_ = openOwnerOnly(path);
        if (fd_ >= 0 && !flockRetrying(fd_, LOCK_EX)) {
            close(fd_);
            fd_ = -1;
        }
        error_ = fd_ >= 0 ? ERROR_SUCCESS : Win32Error::fromErrno(errno, path);
    }
    ~Session() {
        if (fd_ >= 0) close(fd_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    bool ok() const { return fd_ >= 0; }
    // Why the database cannot be used now, when it cannot.
    DWORD error() const { return error_; }

private:
    int fd_;
    DWORD error_;
};

enum class Loaded { Found, Missing, Corrupt };

// The whole file, or false with errno set (ENOENT when it is not there).
bool readWhole(const std::string& path, std::string* text) {
    text->clear();
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    const int fd = MachineRoot::open(path, O_RDONLY);
    if (fd < 0) return false;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return got == 0;
        }
        text->append(chunk, static_cast<std::size_t>(got));
    }
}

// Missing also when the record cannot be read for another reason; then *error tells it (else ERROR_SUCCESS).
Loaded load(const std::u16string& name, ServiceRecord* record, DWORD* error = nullptr) {
    const std::string path = fileOf(name, kRecordSuffix);
    std::string text;
    if (error) *error = ERROR_SUCCESS;
    if (!readWhole(path, &text)) {
        if (error && errno != ENOENT) *error = Win32Error::fromErrno(errno, path);
        return Loaded::Missing;
    }
    if (!ServiceRecord::parse(text, record)) {
        StateReport::tell("the service record " + path + " is corrupt: it cannot be read as a service");
        return Loaded::Corrupt;
    }
    return Loaded::Found;
}

std::string contentOf(const std::string& path) {
    std::string text;
    readWhole(path, &text);
    return text;
}

// Written aside and renamed into place, so a process that dies while writing leaves the old record whole; a record
// that did not change is left alone, so that looking at a service costs the file system no writes.
DWORD store(const ServiceRecord& record) {
    const std::string path = fileOf(record.name, kRecordSuffix);
    const std::string text = record.serialize();
    if (contentOf(path) == text) return ERROR_SUCCESS;
    const std::string partial = path + kPartialSuffix;
    const int fd = MachineRoot::open(partial, O_WRONLY | O_CREAT | O_TRUNC, kOwnerOnly);
    if (fd < 0) return Win32Error::fromErrno(errno, partial);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        MachineRoot::unlink(partial);
        return ERROR_DISK_FULL;
    }
    return MachineRoot::rename(partial, path) ? ERROR_SUCCESS : Win32Error::fromErrno(errno, path);
}

bool anyHolds(const std::u16string& name) {
    const int fd = openOwnerOnly(fileOf(name, kHoldsSuffix));
    if (fd < 0) return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return !free;
}

// With the session held; true when the service left the database.
bool removeIfDue(const ServiceRecord& record) {
    if (!record.markedForDeletion || record.state != SERVICE_STOPPED || anyHolds(record.name)) return false;
    MachineRoot::unlink(fileOf(record.name, kHoldsSuffix));
    return MachineRoot::unlink(fileOf(record.name, kRecordSuffix));
}

DWORD hold(const std::u16string& name, std::unique_ptr<ServiceDatabase::Hold>* out) {
    const int fd = openOwnerOnly(fileOf(name, kHoldsSuffix));
    if (fd < 0) return ERROR_GEN_FAILURE;
    if (!flockRetrying(fd, LOCK_SH)) {
        close(fd);
        return ERROR_GEN_FAILURE;
    }
    out->reset(new ServiceDatabase::Hold(name, fd));
    return ERROR_SUCCESS;
}

bool validName(const std::u16string& name) {
    std::string utf8;
    return !name.empty() && name.size() <= kLongestName && name.find_first_of(u"/\\") == std::u16string::npos &&
           Text::toUtf8(name, &utf8) && !keyOf(name).empty();
}

bool readBehaviour(const std::u16string& name, ServiceBehaviour* behaviour) {
    std::string problem;
    if (ServiceBehaviour::read(fileOf(name, kBehaviourSuffix), behaviour, &problem)) return true;
    StateReport::tell("service behaviour: " + problem);
    return false;
}

std::uint64_t now() { return Clock::current().now(); }

// Loads the record, brought up to the clock, under the session; ERROR_SUCCESS when the service is there.
DWORD loadCurrent(const Session& session, const std::u16string& name, ServiceRecord* record, bool statusQuery) {
    if (!session.ok()) return session.error();
    DWORD error = ERROR_SUCCESS;
    switch (load(name, record, &error)) {
        case Loaded::Missing: return error == ERROR_SUCCESS ? ERROR_SERVICE_DOES_NOT_EXIST : error;
        case Loaded::Corrupt: return ERROR_INVALID_DATA;
        case Loaded::Found: break;
    }
    record->advance(now(), statusQuery);
    return ERROR_SUCCESS;
}

DWORD stop(ServiceRecord& record) {
    if (record.state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
    if (record.state != SERVICE_RUNNING) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    ServiceBehaviour behaviour;
    if (!readBehaviour(record.name, &behaviour)) return ERROR_INVALID_DATA;
    record.refusesStop = behaviour.refusesStop;
    if (record.refusesStop) return ERROR_INVALID_SERVICE_CONTROL;
    record.begin(SERVICE_STOP_PENDING, behaviour.stop, SERVICE_STOPPED, now());
    return ERROR_SUCCESS;
}

}  // namespace

ServiceDatabase::Hold::~Hold() {
    close(fd_);
    Session session;
    ServiceRecord record;
    if (loadCurrent(session, name_, &record, false) == ERROR_SUCCESS) removeIfDue(record);
}

std::string ServiceDatabase::recordFile(const std::u16string& name) { return fileOf(name, kRecordSuffix); }

std::string ServiceDatabase::behaviourFile(const std::u16string& name) { return fileOf(name, kBehaviourSuffix); }

DWORD ServiceDatabase::create(const Config& config, std::unique_ptr<Hold>* out) {
    if (!validName(config.name)) return ERROR_INVALID_NAME;
    Session session;
    ServiceRecord record;
    DWORD found = loadCurrent(session, config.name, &record, false);
    // A service marked for deletion whose every holder has died is gone by now, as the holders' handles are.
    if (found == ERROR_SUCCESS && removeIfDue(record)) found = ERROR_SERVICE_DOES_NOT_EXIST;
    if (found == ERROR_SUCCESS)
        return record.markedForDeletion ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS;
    if (found != ERROR_SERVICE_DOES_NOT_EXIST) return found;
    record = ServiceRecord{};
    record.name = config.name;
    record.displayName = config.displayName.empty() ? config.name : config.displayName;
    record.imagePath = config.imagePath;
    record.type = config.type;
    record.startType = config.startType;
    record.errorControl = config.errorControl;
    const DWORD stored = store(record);
    return stored == ERROR_SUCCESS ? hold(config.name, out) : stored;
}

DWORD ServiceDatabase::open(const std::u16string& name, std::unique_ptr<Hold>* out) {
    if (!validName(name)) return ERROR_INVALID_NAME;
    Session session;
    ServiceRecord record;
    const DWORD found = loadCurrent(session, name, &record, false);
    if (found != ERROR_SUCCESS) return found;
    removeIfDue(record);
    if (load(name, &record) != Loaded::Found) return ERROR_SERVICE_DOES_NOT_EXIST;
    return hold(name, out);
}

DWORD ServiceDatabase::start(const std::u16string& name) {
    Session session;
    ServiceRecord record;
    const DWORD found = loadCurrent(session, name, &record, false);
    if (found != ERROR_SUCCESS) return found;
    if (record.markedForDeletion) return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (record.startType == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
    if (record.state != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
    const DWORD image = ServiceImagePath::check(record.imagePath);
    if (image != ERROR_SUCCESS) return image;
    ServiceBehaviour behaviour;
    if (!readBehaviour(name, &behaviour)) return ERROR_INVALID_DATA;
    record.refusesStop = behaviour.refusesStop;
    record.begin(SERVICE_START_PENDING, behaviour.start, behaviour.startOutcome, now());
    const DWORD stored = store(record);
    if (stored != ERROR_SUCCESS) return stored;
    // A driver that fails to load fails its start at once.
    return record.state == SERVICE_STOPPED ? record.exitCode : ERROR_SUCCESS;
}

DWORD ServiceDatabase::control(const std::u16string& name, DWORD control, SERVICE_STATUS* status) {
    Session session;
    ServiceRecord record;
    const DWORD found = loadCurrent(session, name, &record, false);
    if (found != ERROR_SUCCESS) return found;
    DWORD result = ERROR_SUCCESS;
    if (control == SERVICE_CONTROL_STOP) {
        result = stop(record);
    } else if (control == SERVICE_CONTROL_INTERROGATE) {
        result = record.state == SERVICE_STOPPED ? ERROR_SERVICE_NOT_ACTIVE : ERROR_SUCCESS;
    } else {
        result = ERROR_INVALID_SERVICE_CONTROL;
    }
    const DWORD stored = store(record);
    record.fill(status);
    removeIfDue(record);
    return result != ERROR_SUCCESS ? result : stored;
}

DWORD ServiceDatabase::query(const std::u16string& name, SERVICE_STATUS_PROCESS* status) {
    Session session;
    ServiceRecord record;
    const DWORD found = loadCurrent(session, name, &record, true);
    if (found != ERROR_SUCCESS) return found;
    const DWORD stored = store(record);
    record.fill(status);
    removeIfDue(record);
    return stored;
}

DWORD ServiceDatabase::markForDeletion(const std::u16string& name) {
    Session session;
    ServiceRecord record;
    const DWORD found = loadCurrent(session, name, &record, false);
    if (found != ERROR_SUCCESS) return found;
    if (record.markedForDeletion) return ERROR_SERVICE_MARKED_FOR_DELETE;
    record.markedForDeletion = true;
    const DWORD stored = store(record);
    removeIfDue(record);
    return stored;
}

std::string ServiceDatabase::corruptRecord(const std::u16string& name) {
    ServiceRecord record;
    std::string text;
    const std::string path = fileOf(name, kRecordSuffix);
    if (!readWhole(path, &text)) return errno == EUCLEAN || errno == EISDIR ? path : "";
    return ServiceRecord::parse(text, &record) ? "" : path;
}

bool ServiceDatabase::discardCorrupt(const std::u16string& name) {
    Session session;
    if (!session.ok() || corruptRecord(name).empty()) return false;
    return MachineRoot::unlink(fileOf(name, kRecordSuffix));
}

bool ServiceDatabase::isRunning(const std::u16string& name) { return running(name) == ERROR_SUCCESS; }

DWORD ServiceDatabase::running(const std::u16string& name) {
    if (!validName(name)) return ERROR_FILE_NOT_FOUND;
    // Records are replaced by rename, so one read without the lock sees a whole record; only a pending phase, which
    // the clock may move on, or a record due for removal needs the locked path that writes.
    ServiceRecord settled;
    DWORD error = ERROR_SUCCESS;
    switch (load(name, &settled, &error)) {
        case Loaded::Missing: return error == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : error;
        case Loaded::Corrupt: return ERROR_INVALID_DATA;
        case Loaded::Found: break;
    }
    if (!settled.pending() && !settled.markedForDeletion)
        return settled.state == SERVICE_RUNNING ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    Session session;
    ServiceRecord record;
    const DWORD found = loadCurrent(session, name, &record, false);
    if (found == ERROR_SERVICE_DOES_NOT_EXIST) return ERROR_FILE_NOT_FOUND;
    if (found != ERROR_SUCCESS) return found;
    store(record);
    removeIfDue(record);
    return record.state == SERVICE_RUNNING ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

bool ServiceIsRunning(const char16_t* name) { return name && ServiceDatabase::isRunning(name); }

}  // namespace platform
