#pragma once

#include "duzAviv/Export.h"
#include "duzAviv/NetworkDriverInstaller.h"
#include "duzAviv/Packet.h"
#include "duzAviv/SpareEvent.h"
#include "duzAviv/Win32.h"
#include "duzAviv/Zolbase.h"

namespace duzAviv {

// The protocol driver's service name, "ZolrNdisuio", and its device path, "\\.\" followed by it.
DUZAVIV_API extern const zol::String ServiceName;
DUZAVIV_API extern const zol::String DevicePath;

// A connection to the protocol driver. The first connection on the machine installs and starts the driver; the
// last one to close stops and removes it. Each object owns its device handle and one place in the install count.
class DUZAVIV_API NdisDriver {
public:
    NdisDriver(bool useExternalInstaller, bool acceptRebootOnVista64, bool useTimeouts);
    // A copy opens a connection of its own and binds it to the same adapter with the same filter.
    NdisDriver(const NdisDriver& other);
    NdisDriver& operator=(const NdisDriver& other);
    ~NdisDriver();

    bool IsInstalled();
    bool UseTimeouts();

    bool BindToDevice(const zol::String& adapterName);
    bool IsBound();
    bool IsBoundToDevice(const zol::String& adapterName);
    bool SetEthType(unsigned short etherType);
    bool DeviceIoControl(unsigned long code, void* input, unsigned long inputSize, void* output,
                         unsigned long outputSize, unsigned long* bytesReturned, OVERLAPPED* overlapped);

    bool ReadFile(void* buffer, unsigned long size, unsigned long* bytesRead, OVERLAPPED* overlapped);
    bool WriteFile(const void* buffer, unsigned long size, unsigned long* bytesWritten, OVERLAPPED* overlapped);
    // A time-out of 0 stands for 10000 ms; INFINITE waits without limit. Without use time-outs the call blocks.
    bool ReadFile(void* buffer, unsigned long size, unsigned long* bytesRead, unsigned int timeout);
    bool WriteFile(const void* buffer, unsigned long size, unsigned long* bytesWritten, unsigned int timeout);

    // The length of the frame read into the packet's buffer, 0 when none; the packet keeps its size.
    unsigned int ReadPacket(Packet& packet, unsigned int timeout);
    // The bytes written; a non-zero writeTimeout is the write's time-out in milliseconds, 0 the default.
    unsigned int WritePacket(Packet& packet, unsigned int writeTimeout);

private:
    bool OpenZolrNetworkDriver();
    void CloseZolrNetworkDriver();
    bool driverInstallDone();
    bool driverunInstallDone();
    bool isDriverInstalled();

    bool ReadFileImp(void* buffer, unsigned long size, unsigned long* bytesRead);
    bool WriteFileImp(const void* buffer, unsigned long size, unsigned long* bytesWritten);
    bool ReadFileImp(void* buffer, unsigned long size, unsigned long* bytesRead, unsigned int timeout);
    bool WriteFileImp(const void* buffer, unsigned long size, unsigned long* bytesWritten, unsigned int timeout);

    // The time-out reads and writes without a report of their own, for the operations that report.
    bool readWithTimeout(void* buffer, unsigned long size, unsigned long* bytesRead, unsigned int timeout);
    bool writeWithTimeout(const void* buffer, unsigned long size, unsigned long* bytesWritten, unsigned int timeout);

    // False with ERROR_INVALID_HANDLE as the last error when there is no bound handle.
    bool canTransfer() const;
    // Where the connection stands, for a failure's message: " on eth1", " while not bound to an adapter"...
    zol::String where() const;
    // Logs a failed operation at the failure priority with the system's text of the last error, left as it was.
    void reportFailure(const char* operation) const;
    void takeConnectionOf(const NdisDriver& other);

    NetworkDriverInstaller installer;
    HANDLE deviceHandle;
    bool bound;
    bool useTimeouts;
    zol::String boundAdapterName;
    // Whether this object holds a place in the install count; an object whose install failed gave it back.
    bool holdsPlace;
    // The EtherType filter last accepted by the driver, so that a copy can set the same one.
    bool hasEtherType;
    unsigned short etherType;
    // The close marker held by an open from its driverunInstallDone until its count step is done.
    HANDLE heldCloseMarker;

    // Reused by the time-out reads and writes; a copy has its own.
    SpareEvent readEvent;
    SpareEvent writeEvent;
};

}  // namespace duzAviv
