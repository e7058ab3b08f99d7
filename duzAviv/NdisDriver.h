#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "duzAviv/Export.h"
#include "duzAviv/NetworkDriverInstaller.h"
#include "duzAviv/Packet.h"
#include "duzAviv/Win32.h"
#include "duzAviv/Zolbase.h"

namespace duzAviv {

// The protocol driver's service name, "ZolrNdisuio", and its device path, "\\.\" followed by it.
DUZAVIV_API extern const zol::String ServiceName;
DUZAVIV_API extern const zol::String DevicePath;

// One instruction of a classic BPF program: the layout of Linux's struct sock_filter and libpcap's struct bpf_insn.
struct FilterInstruction {
    unsigned short code;
    unsigned char jt;
    unsigned char jf;
    unsigned int k;
};

// Which way a frame passed the adapter, as the driver tells it.
enum class FrameDirection : unsigned int {
    Unknown = 0,   // the driver cannot tell
    Inbound = 1,   // the adapter received it
    Outbound = 2,  // the host sent it on the adapter
};

// One frame that ReadPackets put in the caller's buffer.
struct ReceivedFrame {
    unsigned int offset;             // where its bytes start in the buffer
    unsigned int length;             // its bytes there
    unsigned long long arrivalTime;  // the kernel's arrival time, as LastReadArrivalTime tells it
    // Outbound only while SetOutgoingFrames is on: with it off every frame read is one the adapter received, told
    // Inbound, or Unknown by a driver that cannot tell directions.
    FrameDirection direction;
};

// One frame for WritePackets to send: its bytes, header included, which stay the caller's.
struct FrameToWrite {
    const unsigned char* data;
    unsigned int length;
};

// One adapter the driver can bind to, as QueryAdapters lists it.
struct AdapterBinding {
    zol::String deviceName;   // what BindToDevice takes
    zol::String description;  // the adapter's own name for people
    // Its state when the list was taken, where the driver tells it (stateKnown).
    bool stateKnown = false;
    bool up = false;         // enabled
    bool running = false;    // enabled with its resources ready
    bool connected = false;  // with a link
};

class ArpResolver;

// The length of an Ethernet adapter's MAC address.
constexpr unsigned int MacAddressBytes = 6;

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
    // Runs the close sequence now instead of in the destructor, which then has nothing left to do; a ResolveNextHop
    // asking by ARP on another thread meanwhile ends at once with ERROR_OPERATION_ABORTED. False when this
    // was the last connection on the machine and the driver could not be stopped and removed (or the connections
    // could not be counted, so the driver was left in place); GetLastError() then tells the reason.
    bool Close();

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

    // The kernel's arrival time of the frame returned by the last successful read on this connection (any form:
    // ReadPacket, ReadFile with or without OVERLAPPED, once completed), in nanoseconds since 1970-01-01 UTC; 0 when
    // no frame has been read yet or the driver cannot tell.
    unsigned long long LastReadArrivalTime();
    // The time of the last successful write on this connection, on the same clock as LastReadArrivalTime; 0 when
    // none. With kernel write times on (SetKernelWriteTimes) it is the kernel's transmit stamp of the frame, taken as
    // the system handed it to the adapter, where the system gave one; otherwise, and always with kernel write times
    // off, the time taken just before the write handed its frame to the system. LastWriteTimeIsKernelStamp tells
    // which.
    unsigned long long LastWriteTime();
    // Kernel write times: with on, each later write on this connection asks the system for its frame's transmit
    // stamp, so that a round trip is kernel to kernel; a write that asks waits a moment longer for that stamp (at
    // most a millisecond, where an adapter stamps after the send). Off (the default) writes at full rate and
    // LastWriteTime keeps the time before the write. Works bound or not and lasts for the connection.
    // ERROR_NOT_SUPPORTED where the driver cannot (Windows); LastWriteTime then stays the time before the write.
    bool SetKernelWriteTimes(bool on);
    // Whether the connection asks for kernel write times now.
    bool KernelWriteTimes() const { return kernelWriteTimes; }
    // Whether LastWriteTime is the kernel's transmit stamp of the last write (false: the time taken before it, no
    // write yet, or a driver that cannot tell).
    bool LastWriteTimeIsKernelStamp();
    // Batched delivery for bulk capture: with blockTimeoutMs > 0 the kernel hands frames over in blocks, when a
    // block is full or blockTimeoutMs after the block's first frame; 0 returns to immediate delivery (the default,
    // a waiting read gets each frame as soon as it arrives). Works before or after BindToDevice; frames waiting
    // when the mode changes on a bound connection are dropped.
    // In batched delivery every read form takes the frames of the block handed over one a call, in the order they
    // came, each with its own arrival time; a read waits only when the handed-over blocks hold no frame. The frames
    // waiting stay in the driver, so that a read of any form, on any thread, gets the next one.
    bool SetBatchedDelivery(unsigned int blockTimeoutMs);
    // A classic BPF program that the kernel runs on every frame on top of the EtherType filter (a frame must pass
    // both); frames it rejects never reach user space. count 0 removes it. Needs a bound connection.
    // Where the driver cannot run one (Windows), false with ERROR_NOT_SUPPORTED.
    bool SetFilterProgram(const FilterInstruction* program, unsigned int count);
    // Since the bind: frames that passed the filters (including those dropped) and frames the kernel dropped for
    // lack of room in the ring.
    bool GetStatistics(unsigned long long* received, unsigned long long* dropped);
    // Bulk reading, one call for the frames waiting: at most maxFrames of them, as many as buffer holds whole (one
    // that alone does not fit is cut to it, as ReadPacket cuts), in the order they came, each described in frames.
    // With none waiting it waits as long as ReadPacket(packet, timeout) would, and returns those that came first (in
    // batched delivery, the block the kernel handed over). The count of frames; 0 with the reason in GetLastError()
    // (WAIT_TIMEOUT when none came in time). LastReadArrivalTime then tells the last one's time.
    unsigned int ReadPackets(unsigned char* buffer, unsigned int size, ReceivedFrame* frames, unsigned int maxFrames,
                             unsigned int timeout);

    // Bulk writing: the frames in their order, each as WritePacket would send it, in as few requests to the driver
    // as it allows (one a frame where it takes no more). The count of frames sent, from the first; fewer than count
    // with the reason in GetLastError() for the first that was not (the frames after it are not sent). With kernel
    // write times on each frame is stamped; LastWriteTime then tells the last one's time.
    unsigned int WritePackets(const FrameToWrite* frames, unsigned int count);

    // Promiscuous mode: with on, the bound adapter passes up every frame on its link, also those addressed to other
    // stations, for this connection; off gives back the adapter's own filter. It lasts while the binding does: the
    // driver ends it when the connection closes or rebinds, or its process dies. Needs a bound connection.
    bool SetPromiscuous(bool on);
    // Outgoing frames: with on, this connection's reads take also the frames the host itself sends on the bound
    // adapter (its stack's, other programs', other connections' writes), beside those the adapter receives; off gives
    // back only received frames. A connection never reads back its own writes: the system passes no sender its own
    // frames. It lasts while the binding does.
    // Needs a bound connection; ERROR_NOT_SUPPORTED where the driver cannot.
    bool SetOutgoingFrames(bool on);
    // Whether the frame the last read returned was one the host sent on the adapter (false when none was read yet,
    // or the driver cannot tell).
    bool LastReadWasOutgoing();
    // The adapters the driver can bind to, in the driver's order, replacing what adapters held; works bound or not.
    // A driver that cannot tell their state leaves stateKnown false.
    bool QueryAdapters(std::vector<AdapterBinding>* adapters);
    // The bound adapter's own MAC address now, into address (MacAddressBytes bytes). Needs a bound connection.
    bool GetAdapterAddress(unsigned char* address);
    // The bound adapter's own IPv4 address now, as the system's IPv4 stack holds it (its first one), in dotted text,
    // and its prefix length where prefixLength is not null. False with ERROR_NOT_FOUND when the system knows no IPv4
    // address of the adapter. Needs a bound connection.
    bool GetAdapterIPv4Address(zol::String* address, unsigned int* prefixLength);
    // The MAC address that frames for destinationIPv4 go to from the bound adapter, into address (MacAddressBytes
    // bytes): the next hop's that the system's routes through the adapter name (the gateway when the destination
    // is off-link, else the destination itself; the destination where the system knows no route), taken from the
    // system's neighbour cache where it holds a usable entry, else asked by ARP on the adapter: a broadcast request
    // from the adapter's MAC and sourceIPv4 (empty: the adapter's own IPv4 address), repeated each second until the
    // next hop's reply to this adapter comes or timeout milliseconds have passed (0 asks the cache only). A
    // broadcast destination gets the broadcast MAC, a multicast group its group MAC. Where nextHopIPv4 is not null it
    // gets the next hop's address once the routes are read.
    // ARP runs on a connection of its own, so this one is not read: frames that wait or come for it meanwhile stay
    // for its next read, and replies that do not answer the request are left to the system and other readers.
    // False with the reason in GetLastError(): WAIT_TIMEOUT when no answer came in time, ERROR_NOT_FOUND when
    // sourceIPv4 is empty and the system knows no IPv4 address of the adapter, ERROR_INVALID_PARAMETER for address
    // text that names none. Needs a bound connection.
    bool ResolveNextHop(const zol::String& destinationIPv4, const zol::String& sourceIPv4, unsigned int timeout,
                        unsigned char* address, zol::String* nextHopIPv4);

private:
    bool OpenZolrNetworkDriver();
    void CloseZolrNetworkDriver();
    bool driverInstallDone();
    bool driverunInstallDone();
    bool isDriverInstalled();
    // Installs and starts the driver, marked as an install in progress meanwhile.
    bool installDriver();
    // The device opened after the probe loop; INVALID_HANDLE_VALUE with GetLastError() set when it did not open.
    HANDLE openDevice();
    bool reinstallVanishedDriver();

    bool ReadFileImp(void* buffer, unsigned long size, unsigned long* bytesRead);
    // The frames of WritePackets from the first, as many as one driver request of a bounded size carries; false
    // when the driver takes no such request.
    bool writeFramesRequest(const FrameToWrite* frames, unsigned int count, unsigned int* sent);
    unsigned int writeFramesOneByOne(const FrameToWrite* frames, unsigned int count);
    bool WriteFileImp(const void* buffer, unsigned long size, unsigned long* bytesWritten);
    bool ReadFileImp(void* buffer, unsigned long size, unsigned long* bytesRead, unsigned int timeout);
    bool WriteFileImp(const void* buffer, unsigned long size, unsigned long* bytesWritten, unsigned int timeout);

    // The one request of every ReadFile form, waited for by the call when overlapped is null; the driver serves it
    // at once, from its queue of reads, or ends it with a cancel or the adapter's error.
    BOOL requestRead(void* buffer, unsigned long size, DWORD* count, OVERLAPPED* overlapped);
    // A read returned a frame: the time the library takes for it where the driver tells none.
    void frameRead();
    // The time-out reads and writes without a report of their own, for the operations that report.
    bool readWithTimeout(void* buffer, unsigned long size, unsigned long* bytesRead, unsigned int timeout);
    bool writeWithTimeout(const void* buffer, unsigned long size, unsigned long* bytesWritten, unsigned int timeout);
    // ReadPacket's read into a buffer of the caller, with its report of a failure; the frame's length or 0.
    unsigned int readFrame(void* buffer, unsigned int size, unsigned int timeout);

    // False with ERROR_INVALID_HANDLE as the last error when there is no bound handle.
    bool canTransfer() const;
    // Where the connection stands, for a failure's message: " on eth1", " while not bound to an adapter"...
    zol::String where() const;
    // Logs a failed operation at the failure priority with the system's text of the last error, left as it was.
    void reportFailure(const char* operation) const;
    void takeConnectionOf(const NdisDriver& other);
    // A time the driver answers for control code, or the one the library took (0 for none) where it has no answer.
    unsigned long long queryTime(unsigned long code, unsigned long long taken);
    bool driverAnswers(unsigned long code);
    bool applyFilterProgram();
    // The binding of that index through the driver's binding query: false with ERROR_NO_MORE_ITEMS past the last.
    bool queryBinding(unsigned long index, AdapterBinding* adapter);
    // ResolveNextHop's ARP question on a connection of its own, which Close() may end from another thread.
    bool askByArp(const zol::String& ownMAC, const zol::String& senderIPv4, const zol::String& targetIPv4,
                  unsigned int timeout, unsigned char* address);
    void queryBindingState(AdapterBinding* adapter);

    NetworkDriverInstaller installer;
    // Atomic: Close() on one thread ends the connection under reads, writes and their failure reports on others.
    std::atomic<HANDLE> deviceHandle;
    bool bound;
    bool useTimeouts;
    zol::String boundAdapterName;
    // This object's place in the install count, -1 when it holds none (an object whose install failed gave it back).
    int place;
    // The last close sequence left the driver installed although it was due for removal.
    bool removalFailed;
    // The EtherType filter last accepted by the driver, so that a copy can set the same one.
    bool hasEtherType;
    unsigned short etherType;
    // The delivery mode and filter program last accepted, so that a copy can set the same; the times the library
    // takes itself where the driver does not tell them.
    unsigned int blockTimeoutMs = 0;
    std::vector<FilterInstruction> filterProgram;
    bool promiscuous = false;
    bool outgoingFrames = false;
    bool kernelWriteTimes = false;
    // Set by whichever read or write ends last, on any thread.
    std::atomic<unsigned long long> readCompletedAt{0};
    std::atomic<unsigned long long> writeStartedAt{0};
    // The open handle's driver answers the read and write time queries itself.
    bool readTimeTold = false;
    bool writeTimeTold = false;
    // The close marker held by an open from its driverunInstallDone until its count step is done.
    HANDLE heldCloseMarker;
    // The ARP question a ResolveNextHop is asking, which Close() on another thread ends.
    std::mutex resolverLock;
    ArpResolver* resolver = nullptr;
    bool closeAsked = false;
};

}  // namespace duzAviv
