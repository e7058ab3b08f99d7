#include "duzAviv/NdisDriver.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "duzAviv/internal/ErrorText.h"
#include "duzAviv/internal/ArpResolver.h"
#include "duzAviv/internal/InstallCount.h"
#include "duzAviv/internal/LifecycleMarker.h"
#include "zol/PreservedLastError.h"
#include "duzAviv/internal/IpConfiguration.h"
#include "contract/NdisuioIoctl.h"

// A failure's report stays out of the frame path: it is rare, and its text is long.
#if defined(__GNUC__)
#define DUZAVIV_FAILURE_PATH __attribute__((noinline, cold))
#else
#define DUZAVIV_FAILURE_PATH
#endif

namespace duzAviv {

const zol::String ServiceName("ZolrNdisuio");
const zol::String DevicePath("\\\\.\\" + ServiceName);

namespace {

zol::LogCategory logCategory{"duzAviv.NdisDriver", nullptr};

const zol::String kInstallerExecutable("Setup_qbek.exe");
const zol::String kInstallArguments("");
const zol::String kUninstallArguments("-u");
constexpr int kProbeAttempts = 20;
constexpr DWORD kProbePauseMs = 4000;
constexpr DWORD kDefaultTimeoutMs = 10000;
// Characters of the bind request payload; the payload has one more unit, always zero.
constexpr unsigned int kAdapterNameCapacity = 46;
constexpr DWORD kDeviceFlags = FILE_ATTRIBUTE_NORMAL;
constexpr DWORD kOverlappedDeviceFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED;

// Where a failed operation stood and why it failed: "ReadPacket on eth1: The wait operation timed out. (error 258)".
DUZAVIV_FAILURE_PATH zol::String failureOf(const char* operation, const zol::String& where, DWORD error) {
    return zol::String(operation) + where + ": " + ErrorText::of(error);
}

// "Failed to read!" with where the read stood and why it failed.
DUZAVIV_FAILURE_PATH void logFailedRead(const zol::String& where, DWORD error) {
    ZOL_LOG(logCategory, 4, "Failed to read! [" << failureOf("ReadPacket", where, error) << "]");
}

zol::String onAdapter(const zol::String& adapterName) { return " on " + adapterName; }

// Whether the bound adapter is down, as the driver answers the connect-state query; a driver that cannot tell
// counts as up.
bool adapterIsDown(HANDLE device) {
    NDISUIO_QUERY_OID query{};
    query.Oid = OID_GEN_MEDIA_CONNECT_STATUS;
    DWORD returned = 0;
    const DWORD lastError = GetLastError();
    const BOOL answered = ::DeviceIoControl(device, IOCTL_NDISUIO_QUERY_OID_VALUE, &query, sizeof query, &query,
                                            sizeof query, &returned, nullptr);
    SetLastError(lastError);
    DWORD state = NdisMediaStateConnected;
    if (answered && returned >= sizeof query) std::memcpy(&state, query.Data, sizeof state);
    return answered && state == NdisMediaStateDisconnected;
}

// One probe open: ERROR_SUCCESS when the device opened, else the system's reason.
DWORD probeDevice() {
    HANDLE probe = CreateFileW(reinterpret_cast<LPCWSTR>(DevicePath.getUCS2Buffer()), GENERIC_READ | GENERIC_WRITE, 0,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, INVALID_HANDLE_VALUE);
    if (probe == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(probe);
    return ERROR_SUCCESS;
}

unsigned long shown(LONG count) { return static_cast<unsigned long>(count < 0 ? 0 : count); }

// A driver that knows nothing of the library's extensions to the device's requests.
bool unknownRequest(DWORD error) { return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED; }

}  // namespace

NdisDriver::NdisDriver(bool useExternalInstaller, bool acceptRebootOnVista64, bool useTimeouts)
    : installer(useExternalInstaller, acceptRebootOnVista64, kInstallerExecutable, kInstallArguments,
                kUninstallArguments),
      deviceHandle(INVALID_HANDLE_VALUE),
      bound(false),
      useTimeouts(useTimeouts),
      place(-1),
      removalFailed(false),
      hasEtherType(false),
      etherType(0),
      heldCloseMarker(nullptr) {
    ZOL_TRACE(logCategory, "NdisDriver::NdisDriver");
    OpenZolrNetworkDriver();
}

NdisDriver::NdisDriver(const NdisDriver& other)
    : installer(other.installer),
      deviceHandle(INVALID_HANDLE_VALUE),
      bound(false),
      useTimeouts(other.useTimeouts),
      place(-1),
      removalFailed(false),
      hasEtherType(false),
      etherType(0),
      heldCloseMarker(nullptr) {
    ZOL_TRACE(logCategory, "NdisDriver::NdisDriver(const NdisDriver&)");
    OpenZolrNetworkDriver();
    takeConnectionOf(other);
}

NdisDriver& NdisDriver::operator=(const NdisDriver& other) {
    if (this == &other) return *this;
    ZOL_TRACE(logCategory, "NdisDriver::operator=");
    CloseZolrNetworkDriver();
    installer = other.installer;
    useTimeouts = other.useTimeouts;
    bound = false;
    hasEtherType = false;
    OpenZolrNetworkDriver();
    {
        // A Close() before the assignment ended the old connection, not the new one's questions.
        std::lock_guard<std::mutex> lock(resolverLock);
        closeAsked = false;
    }
    takeConnectionOf(other);
    return *this;
}

NdisDriver::~NdisDriver() {
    ZOL_TRACE(logCategory, "NdisDriver::~NdisDriver");
    CloseZolrNetworkDriver();
}

void NdisDriver::takeConnectionOf(const NdisDriver& other) {
    if (other.blockTimeoutMs != 0) SetBatchedDelivery(other.blockTimeoutMs);
    if (other.bound) BindToDevice(other.boundAdapterName);
    if (other.hasEtherType) SetEthType(other.etherType);
    if (!other.filterProgram.empty()) {
        SetFilterProgram(other.filterProgram.data(), static_cast<unsigned int>(other.filterProgram.size()));
    }
    if (other.promiscuous) SetPromiscuous(true);
    if (other.outgoingFrames) SetOutgoingFrames(true);
    if (other.kernelWriteTimes) SetKernelWriteTimes(true);
}

bool NdisDriver::isDriverInstalled() { return probeDevice() == ERROR_SUCCESS; }

// Waiting helps only while a living process installs the driver: any other failure than "not there yet", or nobody
// installing, ends the wait at once, with the probe's reason left in GetLastError().
bool NdisDriver::driverInstallDone() {
    DWORD error = ERROR_FILE_NOT_FOUND;
    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        error = probeDevice();
        if (error == ERROR_SUCCESS) return true;
        if (error != ERROR_FILE_NOT_FOUND || !InstallPlaces::othersInstalling()) break;
        Sleep(kProbePauseMs);
    }
    SetLastError(error);
    return false;
}

// Takes the close marker, waiting for a close in progress to finish, and keeps it until the open's count step is done.
bool NdisDriver::driverunInstallDone() {
    LifecycleMarker closeMarker(LifecycleMarker::Name::Close);
    closeMarker.waitForOwnership();
    heldCloseMarker = closeMarker.release();
    return heldCloseMarker != nullptr;
}

bool NdisDriver::OpenZolrNetworkDriver() {
    ZOL_TRACE(logCategory, "OpenZolrNetworkDriver");
    ZOL_LOG(logCategory, 1, "OpenZolrNetworkDriver::process ID: " << GetCurrentProcessId());

    LifecycleMarker openMarker(LifecycleMarker::Name::Open);
    openMarker.waitForOwnership();
    HANDLE heldOpenMarker = openMarker.release();
    driverunInstallDone();
    // Lets both markers go and leaves the failure's reason as the last error.
    auto giveUp = [&] {
        const DWORD error = GetLastError();
        LifecycleMarker::releaseHeld(heldCloseMarker);
        LifecycleMarker::releaseHeld(heldOpenMarker);
        SetLastError(error);
        return false;
    };

    // Places of processes that died are given back here, with both markers held.
    const LONG before = InstallPlaces::reconcile();
    if (before < 0) {
        ZOL_LOG(logCategory, 4, "Cannot use the install count. GetLastError: " << static_cast<unsigned long>(GetLastError()));
        return giveUp();
    }
    ZOL_LOG(logCategory, 1, "OpenZolrNetworkDriver::Reference count BEFORE Installing : " << shown(before));
    // A count above 0 with the driver absent and no living process installing it: the install falls to this open.
    bool installHere = before == 0;
    // With no living user, a driver that answers was left running by one that died: it serves this open as it served
    // that user, and this open's close, the last, removes it. Installing over it would find its image in use.
    if (installHere && isDriverInstalled()) {
        ZOL_LOG(logCategory, 2, "OpenZolrNetworkDriver::The driver a user that ended left running serves this open");
        installHere = false;
    }
    if (!installHere && !driverInstallDone() && GetLastError() == ERROR_FILE_NOT_FOUND) {
        ZOL_LOG(logCategory, 2, "OpenZolrNetworkDriver::The driver is absent and no process installs it; installing it");
        installHere = true;
    }
    place = InstallPlaces::take();
    if (place < 0) {
        ZOL_LOG(logCategory, 4, "Cannot take a place in the install count. GetLastError: "
                                    << static_cast<unsigned long>(GetLastError()));
        return giveUp();
    }
    InstallPlaces::reconcile();
    if (installHere) {
        const bool installed = installDriver();
        const DWORD error = GetLastError();
        if (!installed) {
            ZOL_LOG(logCategory, 4, "Failed to install and start zol network protocol driver");
            InstallPlaces::give(place);
            place = -1;
            InstallPlaces::reconcile();
            SetLastError(error);
            return giveUp();
        }
    }
    LifecycleMarker::releaseHeld(heldCloseMarker);
    LifecycleMarker::releaseHeld(heldOpenMarker);
    volatile LONG* count = installCount();
    ZOL_LOG(logCategory, 1, "OpenZolrNetworkDriver::Reference count AFTER Installing : " << shown(count ? *count : -1));

    // A new handle has no filter yet and delivers at once, whatever the last one had.
    hasEtherType = false;
    blockTimeoutMs = 0;
    filterProgram.clear();
    deviceHandle = openDevice();
    // The driver found or installed went before its device was opened: installed again as for a first user, once.
    if (deviceHandle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND && reinstallVanishedDriver())
        deviceHandle = openDevice();
    if (deviceHandle == INVALID_HANDLE_VALUE) {
        ZOL_LOG(logCategory, 4, "Createfile failed. GetLastError: " << static_cast<unsigned long>(GetLastError()));
        return false;
    }
    DWORD returned = 0;
    if (!::DeviceIoControl(deviceHandle, IOCTL_NDISUIO_BIND_WAIT, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        ZOL_LOG(logCategory, 4, "IOCTL_NDISUIO_BIND_WAIT failed. GetLastError: " << static_cast<unsigned long>(GetLastError()));
        CloseHandle(deviceHandle);
        deviceHandle = INVALID_HANDLE_VALUE;
        return false;
    }
    // A driver that tells its own times takes them beside the send; the library then takes none per call.
    readTimeTold = driverAnswers(IOCTL_NDISUIO_QUERY_READ_TIME);
    writeTimeTold = driverAnswers(IOCTL_NDISUIO_QUERY_WRITE_TIME);
    return true;
}

bool NdisDriver::installDriver() {
    const bool marked = InstallPlaces::beginInstall();
    const bool installed = installer.installAndStartDriver();
    const zol::PreservedLastError kept;
    if (marked) InstallPlaces::endInstall();
    return installed;
}

HANDLE NdisDriver::openDevice() {
    driverInstallDone();
    return CreateFileW(reinterpret_cast<LPCWSTR>(DevicePath.getUCS2Buffer()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, useTimeouts ? kOverlappedDeviceFlags : kDeviceFlags, INVALID_HANDLE_VALUE);
}

// With both markers held, as an open that finds no driver and nobody installing it.
bool NdisDriver::reinstallVanishedDriver() {
    ZOL_LOG(logCategory, 2, "OpenZolrNetworkDriver::The driver went before its device was opened; installing it again");
    const LifecycleMarker::BothHeld markers;
    if (driverInstallDone()) return true;
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    return installDriver();
}

bool NdisDriver::driverAnswers(unsigned long code) {
    unsigned long long answer = 0;
    DWORD returned = 0;
    const BOOL answered = ::DeviceIoControl(deviceHandle, static_cast<DWORD>(code), nullptr, 0, &answer, sizeof answer,
                                            &returned, nullptr);
    return answered || !unknownRequest(GetLastError());
}

void NdisDriver::CloseZolrNetworkDriver() {
    ZOL_TRACE(logCategory, "CloseZolrNetworkDriver");
    removalFailed = false;
    // First, so that the removal below has every descriptor this connection held.
    // Taken away before it is closed, so a failure on another thread reports a closed connection, never a stale one.
    const HANDLE closing = deviceHandle.exchange(INVALID_HANDLE_VALUE);
    if (closing != INVALID_HANDLE_VALUE) CloseHandle(closing);
    // An object whose install failed already gave its place back; removing the driver now could pull it from
    // under a user that arrived since.
    if (place < 0) return;
    ZOL_LOG(logCategory, 1, "CloseZolrNetworkDriver::Creating semaphore for process ID " << GetCurrentProcessId());

    LifecycleMarker closeMarker(LifecycleMarker::Name::Close);
    closeMarker.waitForOwnership();
    HANDLE heldMarker = closeMarker.release();

    // Counted from the living holders, so that a holder that died neither keeps the driver nor has it removed twice.
    LONG count = InstallPlaces::reconcile();
    if (count < 0) count = InstallPlaces::living();
    DWORD error = ERROR_SUCCESS;
    if (count < 0) {
        error = GetLastError();
        removalFailed = true;
        ZOL_LOG(logCategory, 3, "CloseZolrNetworkDriver::Cannot count the connections; the driver stays. GetLastError: "
                                    << static_cast<unsigned long>(error));
    } else if (count >= 2) {
        ZOL_LOG(logCategory, 1, "Success: ZOL Network protocol driver un-installed and started.");
    } else if (installer.stopAndUninstallDriver()) {
        ZOL_LOG(logCategory, 1, "CloseZolrNetworkDriver::Un-installed driver for process ID " << GetCurrentProcessId());
    } else {
        error = GetLastError();
        removalFailed = true;
        ZOL_LOG(logCategory, 3, "CloseZolrNetworkDriver::Failed to stop and un-install zol network protocol driver");
    }
    InstallPlaces::give(place);
    place = -1;
    const LONG after = InstallPlaces::reconcile();
    LifecycleMarker::releaseHeld(heldMarker);
    ZOL_LOG(logCategory, 1, "CloseZolrNetworkDriver::Reference count AFTER UNInstalling " << shown(after));
    SetLastError(error);
}

bool NdisDriver::Close() {
    ZOL_TRACE(logCategory, "Close");
    {
        std::lock_guard<std::mutex> lock(resolverLock);
        closeAsked = true;
        if (resolver != nullptr) resolver->abort();
    }
    CloseZolrNetworkDriver();
    return !removalFailed;
}

bool NdisDriver::IsInstalled() {
    ZOL_TRACE(logCategory, "IsInstalled");
    return deviceHandle != INVALID_HANDLE_VALUE;
}

bool NdisDriver::UseTimeouts() { return useTimeouts; }

bool NdisDriver::BindToDevice(const zol::String& adapterName) {
    ZOL_TRACE(logCategory, "BindToDevice");
    if (bound) {
        if (boundAdapterName == adapterName) {
            ZOL_LOG(logCategory, 1, "The NDIS Driver is already bound to " << adapterName);
        } else {
            ZOL_LOG(logCategory, 1, "Binding to new device: " << adapterName);
            CloseZolrNetworkDriver();
            OpenZolrNetworkDriver();
        }
    }
    if (deviceHandle == INVALID_HANDLE_VALUE) {
        bound = false;
        SetLastError(ERROR_INVALID_HANDLE);
        reportFailure("BindToDevice");
        return false;
    }

    // A longer name does not fit the request; cutting it could bind another adapter.
    BOOL accepted = FALSE;
    if (adapterName.size() > kAdapterNameCapacity) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else {
        zol::Char16 payload[kAdapterNameCapacity + 1] = {};
        for (unsigned int i = 0; i < adapterName.size(); ++i) payload[i] = adapterName[i];
        DWORD returned = 0;
        accepted = ::DeviceIoControl(deviceHandle, IOCTL_NDISUIO_OPEN_DEVICE, payload,
                                     static_cast<DWORD>(adapterName.size() * sizeof(zol::Char16)), nullptr, 0,
                                     &returned, nullptr);
    }
    if (accepted) {
        boundAdapterName = adapterName;
        bound = true;
        if (adapterIsDown(deviceHandle))
            ZOL_LOG(logCategory, 3, "Bound to " << adapterName << ", which is down: frames move once it is up");
    } else {
        const DWORD error = GetLastError();
        ZOL_LOG(logCategory, 4, "Could not open NDIS Device. GetLastError: "
                                    << static_cast<unsigned long>(error) << " ["
                                    << failureOf("BindToDevice", onAdapter(adapterName), error) << "]");
        bound = false;
        SetLastError(error);
    }
    return bound;
}

bool NdisDriver::IsBound() {
    ZOL_TRACE(logCategory, "IsBound");
    return bound;
}

bool NdisDriver::IsBoundToDevice(const zol::String& adapterName) {
    ZOL_TRACE(logCategory, "IsBoundToDevice");
    return bound && boundAdapterName.compareNoCase(adapterName) == 0;
}

bool NdisDriver::SetEthType(unsigned short type) {
    ZOL_TRACE(logCategory, "SetEthType");
    if (deviceHandle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        reportFailure("SetEthType");
        return false;
    }
    const unsigned short networkOrder = htons(type);
    DWORD returned = 0;
    if (!::DeviceIoControl(deviceHandle, IOCTL_NDISUIO_SET_ETHER_TYPE, const_cast<unsigned short*>(&networkOrder),
                           sizeof networkOrder, nullptr, 0, &returned, nullptr)) {
        const DWORD error = GetLastError();
        ZOL_LOG(logCategory, 4, "IOCTL_NDISUIO_SET_ETHER_TYPE failed: " << static_cast<unsigned long>(error) << " ["
                                    << failureOf("SetEthType", where(), error) << "]");
        SetLastError(error);
        return false;
    }
    hasEtherType = true;
    etherType = type;
    return true;
}

bool NdisDriver::DeviceIoControl(unsigned long code, void* input, unsigned long inputSize, void* output,
                                 unsigned long outputSize, unsigned long* bytesReturned, OVERLAPPED* overlapped) {
    if (deviceHandle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        reportFailure("DeviceIoControl");
        return false;
    }
    DWORD returned = 0;
    const BOOL done = ::DeviceIoControl(deviceHandle, static_cast<DWORD>(code), input, static_cast<DWORD>(inputSize),
                                        output, static_cast<DWORD>(outputSize), &returned, overlapped);
    if (bytesReturned != nullptr) *bytesReturned = returned;
    if (!done && GetLastError() != ERROR_IO_PENDING) reportFailure("DeviceIoControl");
    return done != FALSE;
}

bool NdisDriver::canTransfer() const {
    if (deviceHandle != INVALID_HANDLE_VALUE && bound) return true;
    // As the driver answers a read or write on a handle that is not bound.
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

DUZAVIV_FAILURE_PATH zol::String NdisDriver::where() const {
    if (deviceHandle == INVALID_HANDLE_VALUE) return " without a connection to the driver";
    if (!bound) return " while not bound to an adapter";
    return onAdapter(boundAdapterName);
}

DUZAVIV_FAILURE_PATH void NdisDriver::reportFailure(const char* operation) const {
    const DWORD error = GetLastError();
    ZOL_LOG(logCategory, 4, failureOf(operation, where(), error));
    SetLastError(error);
}

namespace {

// The OVERLAPPED and event of one time-out request: an unnamed auto-reset event, created for the request and closed
// once it has completed, since the system writes into both until then.
class TimedRequest {
public:
    TimedRequest() : overlapped_() { overlapped_.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr); }
    ~TimedRequest() {
        if (overlapped_.hEvent != nullptr) CloseHandle(overlapped_.hEvent);
    }
    TimedRequest(const TimedRequest&) = delete;
    TimedRequest& operator=(const TimedRequest&) = delete;

    bool hasEvent() const { return overlapped_.hEvent != nullptr; }
    OVERLAPPED* overlapped() { return &overlapped_; }

    // Waits for the request issued with started as its immediate result. After a time-out the request is cancelled,
    // and its own completion decides: a frame that arrived just as the time ran out is reported, not lost.
    bool finish(HANDLE device, BOOL started, unsigned long* count, unsigned int timeout) {
        DWORD transferred = 0;
        BOOL done;
        if (started) {
            done = GetOverlappedResult(device, &overlapped_, &transferred, FALSE);
        } else if (GetLastError() != ERROR_IO_PENDING) {
            done = FALSE;
        } else if (waitFor(timeout) != WAIT_OBJECT_0) {
            // Timed out, or the wait itself failed: either way the request may still be pending.
            const DWORD waitError = GetLastError();
            CancelIo(device);
            done = GetOverlappedResult(device, &overlapped_, &transferred, TRUE);
            // What the caller learns is why the request ended: the time-out, or the failed wait.
            if (!done && GetLastError() == ERROR_OPERATION_ABORTED) SetLastError(waitError);
        } else {
            done = GetOverlappedResult(device, &overlapped_, &transferred, FALSE);
        }
        if (done && count != nullptr) *count = transferred;
        return done != FALSE;
    }

private:
    // The wait's result, with the last error set to WAIT_TIMEOUT when it timed out.
    DWORD waitFor(unsigned int timeout) {
        const DWORD waited = WaitForSingleObject(overlapped_.hEvent, timeout);
        if (waited == WAIT_TIMEOUT) SetLastError(WAIT_TIMEOUT);
        return waited;
    }

    OVERLAPPED overlapped_;
};

// The frames that IOCTL_NDISUIO_READ_WAITING_FRAMES left in buffer's first filled bytes, described into frames:
// each an NDISUIO_FRAME_RECORD and then its bytes, the next record at the following multiple of the alignment. A
// record is taken only when it and all of its frame's bytes lie in what was filled.
static_assert(offsetof(NDISUIO_FRAME_RECORD, ArrivalTime) == 0, "NDISUIO_FRAME_RECORD.ArrivalTime");
static_assert(offsetof(NDISUIO_FRAME_RECORD, Length) == 8, "NDISUIO_FRAME_RECORD.Length");
static_assert(offsetof(NDISUIO_FRAME_RECORD, Flags) == 12, "NDISUIO_FRAME_RECORD.Flags");

FrameDirection directionOf(DWORD flags) {
    switch (flags & NDISUIO_FRAME_DIRECTION_MASK) {
        case NDISUIO_FRAME_INBOUND: return FrameDirection::Inbound;
        case NDISUIO_FRAME_OUTBOUND: return FrameDirection::Outbound;
        default: return FrameDirection::Unknown;
    }
}

unsigned int framesIn(const unsigned char* buffer, DWORD filled, ReceivedFrame* frames, unsigned int maxFrames) {
    constexpr DWORD kRecordBytes = sizeof(NDISUIO_FRAME_RECORD);
    constexpr DWORD kAlignment = NDISUIO_FRAME_RECORD_ALIGNMENT;
    unsigned int count = 0;
    for (DWORD at = 0; count < maxFrames && at <= filled && filled - at >= kRecordBytes;) {
        NDISUIO_FRAME_RECORD record;
        std::memcpy(&record, buffer + at, kRecordBytes);
        if (record.Length > filled - at - kRecordBytes) break;
        frames[count++] = {at + kRecordBytes, record.Length, record.ArrivalTime, directionOf(record.Flags)};
        at = (at + kRecordBytes + record.Length + kAlignment - 1) / kAlignment * kAlignment;
    }
    return count;
}

unsigned int effectiveTimeout(unsigned int timeout) { return timeout == 0 ? kDefaultTimeoutMs : timeout; }

// Nanoseconds since 1970-01-01 UTC, the clock of the driver's times, for where the library takes them itself.
unsigned long long systemTimeNs() {
    constexpr unsigned long long kNanosecondsPerInterval = 100;
    constexpr unsigned long long kIntervalsFrom1601To1970 = 116444736000000000ull;
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    const unsigned long long intervals =
        static_cast<unsigned long long>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    return (intervals - kIntervalsFrom1601To1970) * kNanosecondsPerInterval;
}

}  // namespace

bool NdisDriver::ReadFile(void* buffer, unsigned long size, unsigned long* bytesRead, OVERLAPPED* overlapped) {
    ZOL_TRACE(logCategory, "ReadFile");
    if (!canTransfer()) {
        reportFailure("ReadFile");
        return false;
    }
    DWORD count = 0;
    const BOOL done = requestRead(buffer, size, &count, overlapped);
    if (done) frameRead();
    if (done && bytesRead != nullptr) *bytesRead = count;
    // A read left pending is the caller's to finish, not a failure.
    if (!done && GetLastError() != ERROR_IO_PENDING) reportFailure("ReadFile");
    return done != FALSE;
}

bool NdisDriver::WriteFile(const void* buffer, unsigned long size, unsigned long* bytesWritten,
                           OVERLAPPED* overlapped) {
    ZOL_TRACE(logCategory, "WriteFile");
    if (!canTransfer()) {
        reportFailure("WriteFile");
        return false;
    }
    DWORD count = 0;
    const unsigned long long started = writeTimeTold ? 0 : systemTimeNs();
    const BOOL done = ::WriteFile(deviceHandle, buffer, static_cast<DWORD>(size), &count, overlapped);
    if (done) writeStartedAt = started;
    if (done && bytesWritten != nullptr) *bytesWritten = count;
    if (!done && GetLastError() != ERROR_IO_PENDING) reportFailure("WriteFile");
    return done != FALSE;
}

bool NdisDriver::readWithTimeout(void* buffer, unsigned long size, unsigned long* bytesRead, unsigned int timeout) {
    if (!canTransfer()) return false;
    if (useTimeouts) return ReadFileImp(buffer, size, bytesRead, effectiveTimeout(timeout));
    return ReadFileImp(buffer, size, bytesRead);
}

bool NdisDriver::writeWithTimeout(const void* buffer, unsigned long size, unsigned long* bytesWritten,
                                  unsigned int timeout) {
    if (!canTransfer()) return false;
    if (useTimeouts) return WriteFileImp(buffer, size, bytesWritten, effectiveTimeout(timeout));
    return WriteFileImp(buffer, size, bytesWritten);
}

bool NdisDriver::ReadFile(void* buffer, unsigned long size, unsigned long* bytesRead, unsigned int timeout) {
    ZOL_TRACE(logCategory, "ReadFile");
    if (readWithTimeout(buffer, size, bytesRead, timeout)) return true;
    // No frame within the time-out is an answer, not a failure.
    if (GetLastError() != WAIT_TIMEOUT) reportFailure("ReadFile");
    return false;
}

bool NdisDriver::WriteFile(const void* buffer, unsigned long size, unsigned long* bytesWritten,
                           unsigned int timeout) {
    ZOL_TRACE(logCategory, "WriteFile");
    if (writeWithTimeout(buffer, size, bytesWritten, timeout)) return true;
    reportFailure("WriteFile");
    return false;
}

bool NdisDriver::ReadFileImp(void* buffer, unsigned long size, unsigned long* bytesRead) {
    ZOL_TRACE(logCategory, "ReadFileImp");
    if (!canTransfer()) return false;
    DWORD count = 0;
    const BOOL done = requestRead(buffer, size, &count, nullptr);
    if (done) frameRead();
    if (done && bytesRead != nullptr) *bytesRead = count;
    return done != FALSE;
}

BOOL NdisDriver::requestRead(void* buffer, unsigned long size, DWORD* count, OVERLAPPED* overlapped) {
    return ::ReadFile(deviceHandle, buffer, static_cast<DWORD>(size), count, overlapped);
}

void NdisDriver::frameRead() {
    if (!readTimeTold) readCompletedAt = systemTimeNs();
}

bool NdisDriver::WriteFileImp(const void* buffer, unsigned long size, unsigned long* bytesWritten) {
    ZOL_TRACE(logCategory, "WriteFileImp");
    if (!canTransfer()) return false;
    DWORD count = 0;
    const unsigned long long started = writeTimeTold ? 0 : systemTimeNs();
    const BOOL done = ::WriteFile(deviceHandle, buffer, static_cast<DWORD>(size), &count, nullptr);
    if (done) writeStartedAt = started;
    if (done && bytesWritten != nullptr) *bytesWritten = count;
    return done != FALSE;
}

bool NdisDriver::ReadFileImp(void* buffer, unsigned long size, unsigned long* bytesRead, unsigned int timeout) {
    ZOL_TRACE(logCategory, "ReadFileImp");
    if (!canTransfer()) return false;
    TimedRequest request;
    if (!request.hasEvent()) return false;
    const BOOL started = requestRead(buffer, size, nullptr, request.overlapped());
    const bool done = request.finish(deviceHandle, started, bytesRead, timeout);
    if (done) frameRead();
    return done;
}

bool NdisDriver::WriteFileImp(const void* buffer, unsigned long size, unsigned long* bytesWritten,
                              unsigned int timeout) {
    ZOL_TRACE(logCategory, "WriteFileImp");
    if (!canTransfer()) return false;
    TimedRequest request;
    if (!request.hasEvent()) return false;
    const unsigned long long handedOver = writeTimeTold ? 0 : systemTimeNs();
    const BOOL started = ::WriteFile(deviceHandle, buffer, static_cast<DWORD>(size), nullptr, request.overlapped());
    const bool done = request.finish(deviceHandle, started, bytesWritten, timeout);
    if (done) writeStartedAt = handedOver;
    return done;
}

unsigned int NdisDriver::ReadPacket(Packet& packet, unsigned int timeout) {
    ZOL_TRACE(logCategory, "ReadPacket");
    return readFrame(packet.getData(), packet.getSize(), timeout);
}

unsigned int NdisDriver::readFrame(void* buffer, unsigned int size, unsigned int timeout) {
    unsigned long count = 0;
    if (!readWithTimeout(buffer, size, &count, timeout)) {
        const DWORD error = GetLastError();
        if (timeout == 0) {
            logFailedRead(where(), error);
        } else if (error != WAIT_TIMEOUT) {
            reportFailure("ReadPacket");
        }
        SetLastError(error);
        return 0;
    }
    return static_cast<unsigned int>(count);
}

unsigned int NdisDriver::WritePacket(Packet& packet, unsigned int writeTimeout) {
    ZOL_TRACE(logCategory, "WritePacket");
    unsigned long written = 0;
    if (!writeWithTimeout(packet.getData(), packet.getSize(), &written, writeTimeout)) reportFailure("WritePacket");
    return static_cast<unsigned int>(written);
}

unsigned long long NdisDriver::queryTime(unsigned long code, unsigned long long taken) {
    if (deviceHandle == INVALID_HANDLE_VALUE) return 0;
    unsigned long long answer = 0;
    DWORD returned = 0;
    if (::DeviceIoControl(deviceHandle, static_cast<DWORD>(code), nullptr, 0, &answer, sizeof answer, &returned,
                          nullptr)) {
        return returned == sizeof answer ? answer : 0;
    }
    return unknownRequest(GetLastError()) ? taken : 0;
}

unsigned long long NdisDriver::LastReadArrivalTime() {
    ZOL_TRACE(logCategory, "LastReadArrivalTime");
    return queryTime(IOCTL_NDISUIO_QUERY_READ_TIME, readCompletedAt);
}

unsigned long long NdisDriver::LastWriteTime() {
    ZOL_TRACE(logCategory, "LastWriteTime");
    return queryTime(IOCTL_NDISUIO_QUERY_WRITE_TIME, writeStartedAt);
}

bool NdisDriver::SetBatchedDelivery(unsigned int timeoutMs) {
    ZOL_TRACE(logCategory, "SetBatchedDelivery");
    if (deviceHandle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        reportFailure("SetBatchedDelivery");
        return false;
    }
    DWORD input = timeoutMs;
    DWORD returned = 0;
    if (!::DeviceIoControl(deviceHandle, IOCTL_NDISUIO_SET_BATCHED_DELIVERY, &input, sizeof input, nullptr, 0,
                           &returned, nullptr)) {
        if (unknownRequest(GetLastError())) SetLastError(ERROR_NOT_SUPPORTED);
        const DWORD error = GetLastError();
        ZOL_LOG(logCategory, 4, "IOCTL_NDISUIO_SET_BATCHED_DELIVERY failed: "
                                    << static_cast<unsigned long>(error) << " ["
                                    << failureOf("SetBatchedDelivery", where(), error) << "]");
        SetLastError(error);
        return false;
    }
    blockTimeoutMs = timeoutMs;
    return true;
}

bool NdisDriver::SetFilterProgram(const FilterInstruction* program, unsigned int count) {
    ZOL_TRACE(logCategory, "SetFilterProgram");
    if (!canTransfer()) {
        reportFailure("SetFilterProgram");
        return false;
    }
    if (count != 0 && program == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        reportFailure("SetFilterProgram");
        return false;
    }
    static_assert(sizeof(FilterInstruction) == 8, "an instruction is 8 bytes, as the driver reads it");
    std::vector<FilterInstruction> wanted(program, program + count);
    DWORD returned = 0;
    if (!::DeviceIoControl(deviceHandle, IOCTL_NDISUIO_SET_FILTER_PROGRAM, count != 0 ? wanted.data() : nullptr,
                           static_cast<DWORD>(count * sizeof(FilterInstruction)), nullptr, 0, &returned, nullptr)) {
        if (unknownRequest(GetLastError())) SetLastError(ERROR_NOT_SUPPORTED);
        const DWORD error = GetLastError();
        ZOL_LOG(logCategory, 4, "IOCTL_NDISUIO_SET_FILTER_PROGRAM failed: "
                                    << static_cast<unsigned long>(error) << " ["
                                    << failureOf("SetFilterProgram", where(), error) << "]");
        SetLastError(error);
        return false;
    }
    filterProgram.swap(wanted);
    return true;
}

unsigned int NdisDriver::ReadPackets(unsigned char* buffer, unsigned int size, ReceivedFrame* frames,
                                     unsigned int maxFrames, unsigned int timeout) {
    ZOL_TRACE(logCategory, "ReadPackets");
    if (buffer == nullptr || frames == nullptr || maxFrames == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        reportFailure("ReadPackets");
        return 0;
    }
    if (!canTransfer()) {
        reportFailure("ReadPackets");
        return 0;
    }
    const DWORD timeoutMs = useTimeouts ? effectiveTimeout(timeout) : INFINITE;
    // The driver waits for the frames itself, on this thread, as long as a read would.
    NDISUIO_READ_WAITING_REQUEST request = {maxFrames, timeoutMs};
    DWORD filled = 0;
    const BOOL done = ::DeviceIoControl(deviceHandle, IOCTL_NDISUIO_READ_WAITING_FRAMES, &request, sizeof request,
                                        buffer, size, &filled, nullptr);
    if (done) {
        const unsigned int count = framesIn(buffer, filled, frames, maxFrames);
        if (count == 0) SetLastError(WAIT_TIMEOUT);
        return count;
    }
    if (!unknownRequest(GetLastError())) {
        reportFailure("ReadPackets");
        return 0;
    }
    // A driver that hands frames over one at a time: the one frame a read waits for.
    const unsigned int length = readFrame(buffer, size, timeout);
    if (length == 0) return 0;
    frames[0] = {0, length, LastReadArrivalTime(), FrameDirection::Unknown};
    return 1;
}

namespace {

// Large enough that a request's own cost is small beside its frames' sends, small enough to stay off the allocator's
// slow path; a longer frame goes alone, as a write.
constexpr unsigned int kWriteRequestBytes = 64 * 1024;
constexpr unsigned int kWriteRecordBytes = sizeof(NDISUIO_FRAME_RECORD);
constexpr unsigned int kWriteRecordAlignment = NDISUIO_FRAME_RECORD_ALIGNMENT;

unsigned int alignedRecord(unsigned int at) {
    return (at + kWriteRecordAlignment - 1) / kWriteRecordAlignment * kWriteRecordAlignment;
}

bool requestCarries(const FrameToWrite& frame) {
    return frame.length <= kWriteRequestBytes - kWriteRecordBytes && (frame.data != nullptr || frame.length == 0);
}

}  // namespace

unsigned int NdisDriver::WritePackets(const FrameToWrite* frames, unsigned int count) {
    ZOL_TRACE(logCategory, "WritePackets");
    if (frames == nullptr && count > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        reportFailure("WritePackets");
        return 0;
    }
    if (!canTransfer()) {
        reportFailure("WritePackets");
        return 0;
    }
    unsigned int written = 0;
    bool oneByOne = false;
    // Each turn sends at least one frame or stops, so the loop ends.
    while (written < count) {
        unsigned int sent = 0;
        if (oneByOne || !requestCarries(frames[written])) {
            sent = writeFramesOneByOne(frames + written, oneByOne ? count - written : 1);
            written += sent;
            if (oneByOne || sent == 0) break;
            continue;
        }
        if (!writeFramesRequest(frames + written, count - written, &sent)) {
            if (!unknownRequest(GetLastError())) break;
            oneByOne = true;
            continue;
        }
        written += sent;
    }
    if (written < count) reportFailure("WritePackets");
    return written;
}

bool NdisDriver::writeFramesRequest(const FrameToWrite* frames, unsigned int count, unsigned int* sent) {
    unsigned int size = 0;
    unsigned int carried = 0;
    for (; carried < count && requestCarries(frames[carried]); ++carried) {
        const unsigned int end = alignedRecord(size) + kWriteRecordBytes + frames[carried].length;
        if (end > kWriteRequestBytes) break;
        size = end;
    }
    std::unique_ptr<unsigned char[]> request(new unsigned char[size]);
    unsigned int at = 0;
    for (unsigned int i = 0; i < carried; ++i) {
        const unsigned int start = alignedRecord(at);
        std::memset(request.get() + at, 0, start - at);
        NDISUIO_FRAME_RECORD record = {};
        record.Length = frames[i].length;
        std::memcpy(request.get() + start, &record, kWriteRecordBytes);
        if (frames[i].length > 0) std::memcpy(request.get() + start + kWriteRecordBytes, frames[i].data, frames[i].length);
        at = start + kWriteRecordBytes + frames[i].length;
    }
    const unsigned long long started = writeTimeTold ? 0 : systemTimeNs();
    DWORD told = 0;
    DWORD returned = 0;
    if (!::DeviceIoControl(deviceHandle, IOCTL_NDISUIO_WRITE_FRAMES, request.get(), size, &told, sizeof told,
                           &returned, nullptr)) {
        return false;
    }
    if (returned != sizeof told || told == 0 || told > carried) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    writeStartedAt = started;
    *sent = told;
    return true;
}

unsigned int NdisDriver::writeFramesOneByOne(const FrameToWrite* frames, unsigned int count) {
    unsigned int written = 0;
    for (; written < count; ++written) {
        if (frames[written].data == nullptr && frames[written].length > 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            break;
        }
        unsigned long bytes = 0;
        if (!writeWithTimeout(frames[written].data, frames[written].length, &bytes, 0)) break;
        if (bytes != frames[written].length) {
            SetLastError(ERROR_GEN_FAILURE);
            break;
        }
    }
    return written;
}

bool NdisDriver::GetStatistics(unsigned long long* received, unsigned long long* dropped) {
    ZOL_TRACE(logCategory, "GetStatistics");
    if (!canTransfer()) {
        reportFailure("GetStatistics");
        return false;
    }
    unsigned long long counts[2] = {};
    DWORD returned = 0;
    if (!::DeviceIoControl(deviceHandle, IOCTL_NDISUIO_QUERY_STATISTICS, nullptr, 0, counts, sizeof counts, &returned,
                           nullptr)) {
        if (unknownRequest(GetLastError())) SetLastError(ERROR_NOT_SUPPORTED);
        reportFailure("GetStatistics");
        return false;
    }
    if (returned != sizeof counts) {
        // The call succeeded, so the last error says nothing yet: a short answer is one the caller cannot use.
        SetLastError(ERROR_INVALID_DATA);
        reportFailure("GetStatistics");
        return false;
    }
    if (received != nullptr) *received = counts[0];
    if (dropped != nullptr) *dropped = counts[1];
    return true;
}

}  // namespace duzAviv

namespace duzAviv {
namespace {

// The kinds of frames an adapter passes up for its own protocols; promiscuous mode adds every other frame.
constexpr DWORD kOwnFrames = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_MULTICAST | NDIS_PACKET_TYPE_BROADCAST;
// Room for the binding query's answer: the structure and two names of the most characters a name has.
constexpr unsigned int kBindingAnswerBytes =
    sizeof(NDISUIO_QUERY_BINDING) + 4 * NDISUIO_ADAPTER_NAME_CHARACTERS * sizeof(zol::Char16);
// Bounded, so that a driver that never says "no more" cannot keep the caller forever.
constexpr unsigned long kMostBindings = 1024;

DWORD loadDword(const unsigned char* at) {
    DWORD value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The UTF-16 text the answer points at, or false when it lies outside the bytes returned or is not whole units.
bool textIn(const unsigned char* answer, DWORD returned, DWORD offset, DWORD length, zol::String* text) {
    if (length % sizeof(zol::Char16) != 0 || offset > returned || length > returned - offset) return false;
    std::vector<zol::Char16> units(length / sizeof(zol::Char16));
    if (!units.empty()) std::memcpy(units.data(), answer + offset, length);
    *text = zol::String(units.data(), static_cast<unsigned int>(units.size()));
    return true;
}

}  // namespace

bool NdisDriver::SetPromiscuous(bool on) {
    ZOL_TRACE(logCategory, "SetPromiscuous");
    if (!canTransfer()) {
        reportFailure("SetPromiscuous");
        return false;
    }
    NDISUIO_SET_OID set{};
    set.Oid = OID_GEN_CURRENT_PACKET_FILTER;
    const DWORD filter = on ? kOwnFrames | NDIS_PACKET_TYPE_PROMISCUOUS : kOwnFrames;
    std::memcpy(set.Data, &filter, sizeof filter);
    DWORD returned = 0;
    if (!::DeviceIoControl(deviceHandle, IOCTL_NDISUIO_SET_OID_VALUE, &set, sizeof set, nullptr, 0, &returned,
                           nullptr)) {
        if (unknownRequest(GetLastError())) SetLastError(ERROR_NOT_SUPPORTED);
        reportFailure("SetPromiscuous");
        return false;
    }
    promiscuous = on;
    return true;
}

bool NdisDriver::SetOutgoingFrames(bool on) {
    ZOL_TRACE(logCategory, "SetOutgoingFrames");
    if (!canTransfer()) {
        reportFailure("SetOutgoingFrames");
        return false;
    }
    const DWORD wanted = on ? 1 : 0;
    DWORD returned = 0;
    if (!::DeviceIoControl(deviceHandle, IOCTL_NDISUIO_SET_OUTGOING_FRAMES, const_cast<DWORD*>(&wanted),
                           sizeof wanted, nullptr, 0, &returned, nullptr)) {
        if (unknownRequest(GetLastError())) SetLastError(ERROR_NOT_SUPPORTED);
        reportFailure("SetOutgoingFrames");
        return false;
    }
    outgoingFrames = on;
    return true;
}

bool NdisDriver::SetKernelWriteTimes(bool on) {
    ZOL_TRACE(logCategory, "SetKernelWriteTimes");
    if (deviceHandle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        reportFailure("SetKernelWriteTimes");
        return false;
    }
    const DWORD wanted = on ? 1 : 0;
    DWORD returned = 0;
    if (!::DeviceIoControl(deviceHandle, IOCTL_NDISUIO_SET_WRITE_STAMPS, const_cast<DWORD*>(&wanted), sizeof wanted,
                           nullptr, 0, &returned, nullptr)) {
        if (!unknownRequest(GetLastError())) {
            reportFailure("SetKernelWriteTimes");
            return false;
        }
        // Not a failure of the connection: its writes keep the time taken before them, as they would unasked.
        ZOL_LOG(logCategory, 2, "The driver gives no kernel write times; write times stay those taken before the writes.");
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    kernelWriteTimes = on;
    return true;
}

bool NdisDriver::LastWriteTimeIsKernelStamp() {
    ZOL_TRACE(logCategory, "LastWriteTimeIsKernelStamp");
    if (deviceHandle == INVALID_HANDLE_VALUE) return false;
    DWORD source = NDISUIO_WRITE_TIME_BEFORE_SEND;
    DWORD returned = 0;
    if (!::DeviceIoControl(deviceHandle, IOCTL_NDISUIO_QUERY_WRITE_TIME_SOURCE, nullptr, 0, &source, sizeof source,
                           &returned, nullptr)) {
        return false;
    }
    return returned == sizeof source && source == NDISUIO_WRITE_TIME_KERNEL;
}

bool NdisDriver::LastReadWasOutgoing() {
    ZOL_TRACE(logCategory, "LastReadWasOutgoing");
    if (deviceHandle == INVALID_HANDLE_VALUE) return false;
    DWORD direction = NDISUIO_DIRECTION_INBOUND;
    DWORD returned = 0;
    if (!::DeviceIoControl(deviceHandle, IOCTL_NDISUIO_QUERY_READ_DIRECTION, nullptr, 0, &direction,
                           sizeof direction, &returned, nullptr)) {
        return false;
    }
    return returned == sizeof direction && direction == NDISUIO_DIRECTION_OUTBOUND;
}

bool NdisDriver::GetAdapterAddress(unsigned char* address) {
    ZOL_TRACE(logCategory, "GetAdapterAddress");
    if (address == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        reportFailure("GetAdapterAddress");
        return false;
    }
    if (!canTransfer()) {
        reportFailure("GetAdapterAddress");
        return false;
    }
    unsigned char query[sizeof(DWORD) + MacAddressBytes] = {};
    const DWORD oid = OID_802_3_CURRENT_ADDRESS;
    std::memcpy(query, &oid, sizeof oid);
    DWORD returned = 0;
    if (!::DeviceIoControl(deviceHandle, IOCTL_NDISUIO_QUERY_OID_VALUE, query, sizeof query, query, sizeof query,
                           &returned, nullptr)) {
        if (unknownRequest(GetLastError())) SetLastError(ERROR_NOT_SUPPORTED);
        reportFailure("GetAdapterAddress");
        return false;
    }
    if (returned != sizeof query) {
        SetLastError(ERROR_INVALID_DATA);
        reportFailure("GetAdapterAddress");
        return false;
    }
    std::memcpy(address, query + sizeof oid, MacAddressBytes);
    return true;
}

bool NdisDriver::GetAdapterIPv4Address(zol::String* address, unsigned int* prefixLength) {
    ZOL_TRACE(logCategory, "GetAdapterIPv4Address");
    if (address == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        reportFailure("GetAdapterIPv4Address");
        return false;
    }
    ULONG index = 0;
    DWORD found = 0;
    unsigned int foundPrefix = 0;
    if (!canTransfer() || !IpConfiguration::interfaceOf(boundAdapterName, &index) ||
        !IpConfiguration::addressOf(index, &found, &foundPrefix)) {
        reportFailure("GetAdapterIPv4Address");
        return false;
    }
    *address = IpConfiguration::textOf(found);
    if (prefixLength != nullptr) *prefixLength = foundPrefix;
    return true;
}

namespace {

const DWORD kLimitedBroadcast = 0xFFFFFFFFu;
// RFC 1112: a group's MAC is 01:00:5E and the group address's low 23 bits.
const unsigned char kMulticastPrefix[] = {0x01, 0x00, 0x5E};
constexpr unsigned char kMulticastTopBits = 0xE0;  // 224.0.0.0/4
constexpr unsigned char kMulticastTopMask = 0xF0;
constexpr unsigned char kMulticastLowBitsMask = 0x7F;

// The MAC the stack itself sends a datagram for destination to without asking anyone: broadcast and multicast.
bool fixedMacFor(DWORD destination, DWORD ownAddress, unsigned int ownPrefix, unsigned char* address) {
    unsigned char bytes[sizeof destination];
    std::memcpy(bytes, &destination, sizeof destination);
    // A /31 or /32 has no broadcast address of its own.
    const bool subnetBroadcast =
        ownAddress != 0 && ownPrefix < 31 && destination == (ownAddress | htonl(~0u >> ownPrefix));
    if (destination == kLimitedBroadcast || subnetBroadcast) {
        std::memset(address, 0xFF, MacAddressBytes);
        return true;
    }
    if ((bytes[0] & kMulticastTopMask) != kMulticastTopBits) return false;
    std::memcpy(address, kMulticastPrefix, sizeof kMulticastPrefix);
    address[3] = bytes[1] & kMulticastLowBitsMask;
    address[4] = bytes[2];
    address[5] = bytes[3];
    return true;
}

}  // namespace

bool NdisDriver::ResolveNextHop(const zol::String& destinationIPv4, const zol::String& sourceIPv4,
                                unsigned int timeout, unsigned char* address, zol::String* nextHopIPv4) {
    ZOL_TRACE(logCategory, "ResolveNextHop");
    DWORD destination = 0;
    DWORD source = 0;
    if (address == nullptr || !IpConfiguration::parseAddress(destinationIPv4, &destination) ||
        (!sourceIPv4.empty() && !IpConfiguration::parseAddress(sourceIPv4, &source))) {
        ZOL_LOG(logCategory, 4,
                "ResolveNextHop: not an address: '" << destinationIPv4 << "' or '" << sourceIPv4 << "'.");
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!canTransfer()) {
        reportFailure("ResolveNextHop");
        return false;
    }
    ULONG index = 0;
    const bool known = IpConfiguration::interfaceOf(boundAdapterName, &index);
    DWORD ownAddress = 0;
    unsigned int ownPrefix = 0;
    const bool addressKnown = known && IpConfiguration::addressOf(index, &ownAddress, &ownPrefix);
    const DWORD nextHop = known ? IpConfiguration::nextHopTo(index, destination) : destination;
    if (nextHopIPv4 != nullptr) *nextHopIPv4 = IpConfiguration::textOf(nextHop);
    if (fixedMacFor(destination, ownAddress, ownPrefix, address)) return true;
    if (known && IpConfiguration::neighbourOf(index, nextHop, address)) return true;
    if (timeout == 0) {
        SetLastError(WAIT_TIMEOUT);
        reportFailure("ResolveNextHop");
        return false;
    }
    if (sourceIPv4.empty() && !addressKnown) {
        SetLastError(ERROR_NOT_FOUND);
        reportFailure("ResolveNextHop");
        return false;
    }
    unsigned char ownMAC[MacAddressBytes] = {};
    if (!GetAdapterAddress(ownMAC)) return false;
    const zol::String sender = IpConfiguration::textOf(sourceIPv4.empty() ? ownAddress : source);
    if (!askByArp(Packet::ArrayToMAC(ownMAC), sender, IpConfiguration::textOf(nextHop), timeout, address)) {
        reportFailure("ResolveNextHop");
        return false;
    }
    return true;
}

bool NdisDriver::askByArp(const zol::String& ownMAC, const zol::String& senderIPv4, const zol::String& targetIPv4,
                          unsigned int timeout, unsigned char* address) {
    bool answered = false;
    DWORD error = ERROR_SUCCESS;
    bool aborted = false;
    {
        ArpResolver arp(boundAdapterName);
        {
            std::lock_guard<std::mutex> lock(resolverLock);
            aborted = closeAsked;
            if (!aborted) resolver = &arp;
        }
        if (!aborted) {
            answered = arp.ask(ownMAC, senderIPv4, targetIPv4, timeout, address);
            error = GetLastError();
            std::lock_guard<std::mutex> lock(resolverLock);
            resolver = nullptr;
            aborted = closeAsked;
        }
    }
    // The resolver's own connection leaves a last error of its close.
    SetLastError(answered ? ERROR_SUCCESS : aborted ? ERROR_OPERATION_ABORTED : error);
    return answered;
}

bool NdisDriver::QueryAdapters(std::vector<AdapterBinding>* adapters) {
    ZOL_TRACE(logCategory, "QueryAdapters");
    if (adapters == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        reportFailure("QueryAdapters");
        return false;
    }
    if (deviceHandle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        reportFailure("QueryAdapters");
        return false;
    }
    std::vector<AdapterBinding> found;
    for (unsigned long index = 0; index < kMostBindings; ++index) {
        AdapterBinding adapter;
        if (!queryBinding(index, &adapter)) {
            if (GetLastError() != ERROR_NO_MORE_ITEMS) {
                reportFailure("QueryAdapters");
                return false;
            }
            adapters->swap(found);
            return true;
        }
        queryBindingState(&adapter);
        found.push_back(adapter);
    }
    SetLastError(ERROR_INVALID_DATA);
    reportFailure("QueryAdapters");
    return false;
}

bool NdisDriver::queryBinding(unsigned long index, AdapterBinding* adapter) {
    unsigned char answer[kBindingAnswerBytes] = {};
    const DWORD asked = static_cast<DWORD>(index);
    std::memcpy(answer + offsetof(NDISUIO_QUERY_BINDING, BindingIndex), &asked, sizeof asked);
    DWORD returned = 0;
    if (!::DeviceIoControl(deviceHandle, IOCTL_NDISUIO_QUERY_BINDING, answer, sizeof(NDISUIO_QUERY_BINDING), answer,
                           sizeof answer, &returned, nullptr)) {
        if (unknownRequest(GetLastError())) SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    const bool whole =
        returned >= sizeof(NDISUIO_QUERY_BINDING) &&
        textIn(answer, returned, loadDword(answer + offsetof(NDISUIO_QUERY_BINDING, DeviceNameOffset)),
               loadDword(answer + offsetof(NDISUIO_QUERY_BINDING, DeviceNameLength)), &adapter->deviceName) &&
        textIn(answer, returned, loadDword(answer + offsetof(NDISUIO_QUERY_BINDING, DeviceDescrOffset)),
               loadDword(answer + offsetof(NDISUIO_QUERY_BINDING, DeviceDescrLength)), &adapter->description);
    if (!whole || adapter->deviceName.size() == 0) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    return true;
}

void NdisDriver::queryBindingState(AdapterBinding* adapter) {
    const DWORD lastError = GetLastError();
    DWORD flags = 0;
    DWORD returned = 0;
    adapter->stateKnown =
        ::DeviceIoControl(deviceHandle, IOCTL_NDISUIO_QUERY_BINDING_STATE,
                          const_cast<zol::Char16*>(adapter->deviceName.getUCS2Buffer()),
                          static_cast<DWORD>(adapter->deviceName.size() * sizeof(zol::Char16)), &flags, sizeof flags,
                          &returned, nullptr) &&
        returned == sizeof flags;
    SetLastError(lastError);
    if (!adapter->stateKnown) return;
    adapter->up = (flags & NDISUIO_BINDING_UP) != 0;
    adapter->running = (flags & NDISUIO_BINDING_RUNNING) != 0;
    adapter->connected = (flags & NDISUIO_BINDING_CONNECTED) != 0;
}

}  // namespace duzAviv
