/* The library's C interface, for C, for programs built by any compiler and for other languages (C#, Python, Delphi):
   opaque handles over the three classes and plain functions over their members. Text is UTF-8; the functions
   that end in W take UTF-16 text, as Windows programs hold it. No exception leaves a function: a failure returns 0
   (a null handle, a false result or no bytes) and leaves its reason in GetLastError(), ERROR_NOT_ENOUGH_MEMORY when
   memory ran out. Results that a frame lacks are the neutral ones of the classes (0, 255, an empty text).
   On Windows the functions are __stdcall with undecorated export names; elsewhere they use the C calling convention
   of the platform.
   A new function is written in three places: its declaration here, on a line that starts with DUZAVIV_C_FUNCTION;
   its definition in CInterface.cpp (most are one call of the member inside with()); and its name with its argument
   bytes in duzAviv.def. The export checks of both builds hold the three together. */
#ifndef DUZAVIV_CINTERFACE_H
#define DUZAVIV_CINTERFACE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define DUZAVIV_CALL __stdcall
#  define DUZAVIV_C_EXPORT
typedef wchar_t duzAvivWideChar;
#else
#  define DUZAVIV_CALL
#  define DUZAVIV_C_EXPORT __attribute__((visibility("default")))
#  if defined(__cplusplus)
typedef char16_t duzAvivWideChar;
#  else
typedef uint_least16_t duzAvivWideChar;
#  endif
#endif
#define DUZAVIV_C_FUNCTION(type) DUZAVIV_C_EXPORT type DUZAVIV_CALL

#ifdef __cplusplus
extern "C" {
#endif

/* A connection to the protocol driver, an echo exchange over one, and one Ethernet frame. */
typedef struct duzAvivDriver duzAvivDriver;
typedef struct duzAvivPing duzAvivPing;
typedef struct duzAvivPacket duzAvivPacket;

/* Room for the text of a MAC address ("00:1B:21:3A:4F:5C") or an IPv4 address, with its NUL. */
#define DUZAVIV_ADDRESS_TEXT_CAPACITY 18

/* One instruction of a classic BPF program (the layout of Linux's struct sock_filter). */
typedef struct duzAvivFilterInstruction {
    uint16_t code;
    uint8_t jt;
    uint8_t jf;
    uint32_t k;
} duzAvivFilterInstruction;

/* One frame that duzAvivDriverReadPackets put in the caller's buffer; arrivalTime in nanoseconds since 1970. */
typedef struct duzAvivReceivedFrame {
    uint32_t offset;
    uint32_t length;
    uint64_t arrivalTime;
} duzAvivReceivedFrame;

/* One frame that duzAvivDriverReadPacketsEx put in the caller's buffer: as duzAvivReceivedFrame, and then its
   direction, a DUZAVIV_FRAME_ value. Outbound only while outgoing frames are on; unknown where the driver cannot
   tell. */
#define DUZAVIV_FRAME_DIRECTION_UNKNOWN 0u
#define DUZAVIV_FRAME_INBOUND 1u  /* the adapter received it */
#define DUZAVIV_FRAME_OUTBOUND 2u /* the host sent it on the adapter */
typedef struct duzAvivReceivedFrameEx {
    uint32_t offset;
    uint32_t length;
    uint64_t arrivalTime;
    uint32_t direction;
    uint32_t reserved; /* 0 */
} duzAvivReceivedFrameEx;

/* One frame for duzAvivDriverWritePackets to send: its bytes, header included. */
typedef struct duzAvivFrameToWrite {
    const unsigned char* data;
    uint32_t length;
} duzAvivFrameToWrite;

/* One adapter the driver can bind to: its device name (what duzAvivDriverBindToDevice takes) and description in
   UTF-8, and its state as DUZAVIV_ADAPTER_ flags. */
#define DUZAVIV_ADAPTER_TEXT_CAPACITY 256
#define DUZAVIV_ADAPTER_UP 0x1u
#define DUZAVIV_ADAPTER_RUNNING 0x2u
#define DUZAVIV_ADAPTER_CONNECTED 0x4u
#define DUZAVIV_ADAPTER_STATE_KNOWN 0x8u /* the three above say nothing without it */
typedef struct duzAvivAdapter {
    char deviceName[DUZAVIV_ADAPTER_TEXT_CAPACITY];
    char description[DUZAVIV_ADAPTER_TEXT_CAPACITY];
    uint32_t flags;
} duzAvivAdapter;

/* The ICMP error that ended an exchange instead of a reply; received is 0 when none did. */
typedef struct duzAvivPingError {
    int32_t received;
    uint8_t type;
    uint8_t code;
    uint32_t info;
    char sender[DUZAVIV_ADDRESS_TEXT_CAPACITY];
} duzAvivPingError;

/* Packet. A text getter writes the text and its NUL into text and returns 1; 0 with ERROR_INSUFFICIENT_BUFFER when
   capacity cannot hold them (DUZAVIV_ADDRESS_TEXT_CAPACITY always can). */
DUZAVIV_C_FUNCTION(duzAvivPacket*) duzAvivPacketCreate(unsigned int bufferSize);
DUZAVIV_C_FUNCTION(duzAvivPacket*) duzAvivPacketCreateFromBytes(const unsigned char* bytes, unsigned int size);
DUZAVIV_C_FUNCTION(duzAvivPacket*) duzAvivPacketCopy(const duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(int) duzAvivPacketAssign(duzAvivPacket* packet, const duzAvivPacket* from);
DUZAVIV_C_FUNCTION(void) duzAvivPacketDestroy(duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(unsigned char*) duzAvivPacketGetData(const duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(unsigned int) duzAvivPacketGetSize(const duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(int) duzAvivPacketGetDestAddress(const duzAvivPacket* packet, char* text, unsigned int capacity);
DUZAVIV_C_FUNCTION(int) duzAvivPacketGetSourceAddress(const duzAvivPacket* packet, char* text, unsigned int capacity);
DUZAVIV_C_FUNCTION(unsigned short) duzAvivPacketGetEthType(const duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(int) duzAvivPacketGetIPv4SrcAddr(const duzAvivPacket* packet, char* text, unsigned int capacity);
DUZAVIV_C_FUNCTION(int) duzAvivPacketGetIPv4DestAddr(const duzAvivPacket* packet, char* text, unsigned int capacity);
DUZAVIV_C_FUNCTION(unsigned char) duzAvivPacketGetIPv4Protocol(const duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(unsigned short) duzAvivPacketGetIPv4SrcPort(const duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(unsigned short) duzAvivPacketGetIPv4DestPort(const duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(unsigned int) duzAvivPacketGetIPv4DataLength(const duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(unsigned char*) duzAvivPacketGetIPv4Data(const duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(unsigned char) duzAvivPacketGetIPv4TimeToLive(const duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(int) duzAvivPacketSetIPv4TimeToLive(duzAvivPacket* packet, unsigned char timeToLive);
DUZAVIV_C_FUNCTION(int) duzAvivPacketSetIPv4Identification(duzAvivPacket* packet, unsigned short identification);
DUZAVIV_C_FUNCTION(unsigned char) duzAvivPacketGetICMPType(const duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(unsigned char) duzAvivPacketGetICMPCode(const duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(unsigned short) duzAvivPacketGetICMPEchoIdentifier(const duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(unsigned short) duzAvivPacketGetICMPEchoSequenceNumber(const duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(unsigned short) duzAvivPacketGetARPHardwareType(const duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(unsigned short) duzAvivPacketGetARPProtocolType(const duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(unsigned short) duzAvivPacketGetARPOpcode(const duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(int) duzAvivPacketGetARPSrcHardAddress(const duzAvivPacket* packet, char* text,
                                                         unsigned int capacity);
DUZAVIV_C_FUNCTION(int) duzAvivPacketGetARPDstHardAddress(const duzAvivPacket* packet, char* text,
                                                         unsigned int capacity);
DUZAVIV_C_FUNCTION(int) duzAvivPacketGetARPSrcProtAddress(const duzAvivPacket* packet, char* text,
                                                         unsigned int capacity);
DUZAVIV_C_FUNCTION(int) duzAvivPacketGetARPDstProtAddress(const duzAvivPacket* packet, char* text,
                                                         unsigned int capacity);
DUZAVIV_C_FUNCTION(unsigned char*) duzAvivPacketGetARPData(const duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(int) duzAvivPacketIsIPv4ChecksumValid(duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(int) duzAvivPacketIsTCPChecksumValid(duzAvivPacket* packet);
DUZAVIV_C_FUNCTION(int) duzAvivPacketCreateEthFrame(duzAvivPacket* packet, const char* srcMAC, const char* dstMAC,
                                                   unsigned short ethType, const unsigned char* payload,
                                                   unsigned int payloadSize);
DUZAVIV_C_FUNCTION(int) duzAvivPacketCreateICMPEchoRequest(duzAvivPacket* packet, const char* srcMAC,
                                                          const char* dstMAC, const char* srcIPv4,
                                                          const char* dstIPv4, unsigned short identifier,
                                                          unsigned short sequenceNumber,
                                                          const unsigned char* payload, unsigned int payloadSize);
DUZAVIV_C_FUNCTION(int) duzAvivPacketCreateUDPPacket(duzAvivPacket* packet, const char* srcMAC, const char* dstMAC,
                                                    const char* srcIPv4, const char* dstIPv4, unsigned short srcPort,
                                                    unsigned short dstPort, const unsigned char* payload,
                                                    unsigned int payloadSize);
DUZAVIV_C_FUNCTION(int) duzAvivPacketCreateTCPPacket(duzAvivPacket* packet, const char* srcMAC, const char* dstMAC,
                                                    const char* srcIPv4, const char* dstIPv4, unsigned short srcPort,
                                                    unsigned short dstPort, const unsigned char* payload,
                                                    unsigned int payloadSize, unsigned int sequenceNumber,
                                                    unsigned int acknowledgmentNumber);
/* The six bytes of a MAC address as text, and text as the six bytes (those it cannot read stay as they were). */
DUZAVIV_C_FUNCTION(int) duzAvivArrayToMAC(const unsigned char* address, char* text, unsigned int capacity);
DUZAVIV_C_FUNCTION(int) duzAvivMACToArray(const char* text, unsigned char* address);

/* Driver connection. Open installs and starts the driver for the first connection on the machine and returns null
   when the connection could not be made; Close runs the close sequence (the last connection on the machine removes
   the driver) and Destroy frees the handle, closing first when Close was not called. Time-outs in milliseconds;
   0 stands for 10000, 0xFFFFFFFF waits without limit. overlapped is a Windows OVERLAPPED. */
DUZAVIV_C_FUNCTION(duzAvivDriver*) duzAvivDriverOpen(int useExternalInstaller, int acceptRebootOnVista64,
                                                    int useTimeouts);
DUZAVIV_C_FUNCTION(duzAvivDriver*) duzAvivDriverCopy(const duzAvivDriver* driver);
DUZAVIV_C_FUNCTION(int) duzAvivDriverClose(duzAvivDriver* driver);
DUZAVIV_C_FUNCTION(void) duzAvivDriverDestroy(duzAvivDriver* driver);
DUZAVIV_C_FUNCTION(int) duzAvivDriverIsInstalled(duzAvivDriver* driver);
DUZAVIV_C_FUNCTION(int) duzAvivDriverUseTimeouts(duzAvivDriver* driver);
DUZAVIV_C_FUNCTION(int) duzAvivDriverBindToDevice(duzAvivDriver* driver, const char* adapterName);
DUZAVIV_C_FUNCTION(int) duzAvivDriverBindToDeviceW(duzAvivDriver* driver, const duzAvivWideChar* adapterName);
DUZAVIV_C_FUNCTION(int) duzAvivDriverIsBound(duzAvivDriver* driver);
DUZAVIV_C_FUNCTION(int) duzAvivDriverIsBoundToDevice(duzAvivDriver* driver, const char* adapterName);
DUZAVIV_C_FUNCTION(int) duzAvivDriverIsBoundToDeviceW(duzAvivDriver* driver, const duzAvivWideChar* adapterName);
DUZAVIV_C_FUNCTION(int) duzAvivDriverSetEthType(duzAvivDriver* driver, unsigned short etherType);
DUZAVIV_C_FUNCTION(int) duzAvivDriverDeviceIoControl(duzAvivDriver* driver, unsigned long code, void* input,
                                                    unsigned long inputSize, void* output, unsigned long outputSize,
                                                    unsigned long* bytesReturned, void* overlapped);
DUZAVIV_C_FUNCTION(int) duzAvivDriverReadFile(duzAvivDriver* driver, void* buffer, unsigned long size,
                                             unsigned long* bytesRead, unsigned int timeout);
DUZAVIV_C_FUNCTION(int) duzAvivDriverWriteFile(duzAvivDriver* driver, const void* buffer, unsigned long size,
                                              unsigned long* bytesWritten, unsigned int timeout);
DUZAVIV_C_FUNCTION(int) duzAvivDriverReadFileOverlapped(duzAvivDriver* driver, void* buffer, unsigned long size,
                                                       unsigned long* bytesRead, void* overlapped);
DUZAVIV_C_FUNCTION(int) duzAvivDriverWriteFileOverlapped(duzAvivDriver* driver, const void* buffer,
                                                        unsigned long size, unsigned long* bytesWritten,
                                                        void* overlapped);
DUZAVIV_C_FUNCTION(unsigned int) duzAvivDriverReadPacket(duzAvivDriver* driver, duzAvivPacket* packet,
                                                        unsigned int timeout);
DUZAVIV_C_FUNCTION(unsigned int) duzAvivDriverWritePacket(duzAvivDriver* driver, duzAvivPacket* packet,
                                                         unsigned int writeTimeout);
DUZAVIV_C_FUNCTION(uint64_t) duzAvivDriverLastReadArrivalTime(duzAvivDriver* driver);
DUZAVIV_C_FUNCTION(uint64_t) duzAvivDriverLastWriteTime(duzAvivDriver* driver);
/* on nonzero: later writes ask the system for their transmit stamps, which LastWriteTime then gives. */
DUZAVIV_C_FUNCTION(int) duzAvivDriverSetKernelWriteTimes(duzAvivDriver* driver, int on);
/* 1 when the last write time is the kernel's transmit stamp, 0 when it is the time taken before the write. */
DUZAVIV_C_FUNCTION(int) duzAvivDriverLastWriteTimeIsKernelStamp(duzAvivDriver* driver);
DUZAVIV_C_FUNCTION(int) duzAvivDriverSetBatchedDelivery(duzAvivDriver* driver, unsigned int blockTimeoutMs);
DUZAVIV_C_FUNCTION(int) duzAvivDriverSetFilterProgram(duzAvivDriver* driver, const duzAvivFilterInstruction* program,
                                                     unsigned int count);
DUZAVIV_C_FUNCTION(int) duzAvivDriverGetStatistics(duzAvivDriver* driver, uint64_t* received, uint64_t* dropped);
DUZAVIV_C_FUNCTION(unsigned int) duzAvivDriverReadPackets(duzAvivDriver* driver, unsigned char* buffer,
                                                         unsigned int size, duzAvivReceivedFrame* frames,
                                                         unsigned int maxFrames, unsigned int timeout);
/* As duzAvivDriverReadPackets, each frame described with its direction. */
DUZAVIV_C_FUNCTION(unsigned int) duzAvivDriverReadPacketsEx(duzAvivDriver* driver, unsigned char* buffer,
                                                           unsigned int size, duzAvivReceivedFrameEx* frames,
                                                           unsigned int maxFrames, unsigned int timeout);
/* The frames in their order; the count sent from the first, fewer than count with the reason as the last error. */
DUZAVIV_C_FUNCTION(unsigned int) duzAvivDriverWritePackets(duzAvivDriver* driver, const duzAvivFrameToWrite* frames,
                                                          unsigned int count);
DUZAVIV_C_FUNCTION(int) duzAvivDriverSetPromiscuous(duzAvivDriver* driver, int on);
DUZAVIV_C_FUNCTION(int) duzAvivDriverSetOutgoingFrames(duzAvivDriver* driver, int on);
/* 1 when the frame last read was one the host sent on the adapter, else 0. */
DUZAVIV_C_FUNCTION(int) duzAvivDriverLastReadWasOutgoing(duzAvivDriver* driver);
/* The adapters into adapters, as many as capacity holds, and their count into *count (which may exceed capacity). */
DUZAVIV_C_FUNCTION(int) duzAvivDriverQueryAdapters(duzAvivDriver* driver, duzAvivAdapter* adapters,
                                                  unsigned int capacity, unsigned int* count);
/* The bound adapter's MAC address, 6 bytes. */
DUZAVIV_C_FUNCTION(int) duzAvivDriverGetAdapterAddress(duzAvivDriver* driver, unsigned char* address);
/* The bound adapter's IPv4 address as the system holds it, as text into address (capacity bytes with the NUL,
   DUZAVIV_ADDRESS_TEXT_CAPACITY is enough), and its prefix length where prefixLength is not NULL; 0 with
   ERROR_NOT_FOUND when the system knows none. */
DUZAVIV_C_FUNCTION(int) duzAvivDriverGetAdapterIPv4Address(duzAvivDriver* driver, char* address, unsigned int capacity,
                                                           unsigned int* prefixLength);
/* The MAC address (6 bytes) that frames for destination go to: the next hop's that the system's routes name, from
   its neighbour cache, else asked by ARP from source (NULL or "": the adapter's own IPv4 address) within timeout
   ms, on a connection of its own. The next hop's address goes into nextHop (capacity bytes) where it is not NULL.
   0 with WAIT_TIMEOUT when no answer came in time. */
DUZAVIV_C_FUNCTION(int) duzAvivDriverResolveNextHop(duzAvivDriver* driver, const char* destination, const char* source,
                                                    unsigned int timeout, unsigned char* address, char* nextHop,
                                                    unsigned int capacity);

/* Echo exchange. The driver must outlive the ping. A send returns 1 when the request went out, whether or not a
   reply came (duzAvivPingReceivedResponse tells). */
DUZAVIV_C_FUNCTION(duzAvivPing*) duzAvivPingCreate(duzAvivDriver* driver);
DUZAVIV_C_FUNCTION(duzAvivPing*) duzAvivPingCopy(const duzAvivPing* ping);
DUZAVIV_C_FUNCTION(void) duzAvivPingDestroy(duzAvivPing* ping);
DUZAVIV_C_FUNCTION(int) duzAvivPingSend(duzAvivPing* ping, const char* srcMAC, const char* dstMAC,
                                       const char* srcIPv4, const char* dstIPv4, unsigned int timeout);
DUZAVIV_C_FUNCTION(int) duzAvivPingSendPayload(duzAvivPing* ping, const char* srcMAC, const char* dstMAC,
                                              const char* srcIPv4, const char* dstIPv4,
                                              const unsigned char* payload, unsigned int payloadSize,
                                              unsigned int timeout);
DUZAVIV_C_FUNCTION(int) duzAvivPingSendData(duzAvivPing* ping, const char* srcMAC, const char* dstMAC,
                                           const char* srcIPv4, const char* dstIPv4, const unsigned char* data,
                                           unsigned int size, unsigned int timeout, unsigned short identifier,
                                           unsigned short sequenceNumber);
/* An exchange from only the destination: the adapter's MAC, source (NULL or "": the adapter's own IPv4 address)
   and the next hop's MAC are found as duzAvivDriverResolveNextHop finds it; timeout covers the whole. */
DUZAVIV_C_FUNCTION(int) duzAvivPingSendTo(duzAvivPing* ping, const char* destination, const char* source,
                                         unsigned int timeout);
DUZAVIV_C_FUNCTION(int) duzAvivPingReceivedResponse(const duzAvivPing* ping);
DUZAVIV_C_FUNCTION(const unsigned char*) duzAvivPingReceivedData(const duzAvivPing* ping);
DUZAVIV_C_FUNCTION(unsigned int) duzAvivPingReceivedDataSize(const duzAvivPing* ping);
DUZAVIV_C_FUNCTION(int) duzAvivPingSetTimeToLive(duzAvivPing* ping, unsigned char timeToLive);
DUZAVIV_C_FUNCTION(int) duzAvivPingSetIPv4Identification(duzAvivPing* ping, unsigned short identification);
DUZAVIV_C_FUNCTION(uint64_t) duzAvivPingReceivedRoundTrip(const duzAvivPing* ping);
DUZAVIV_C_FUNCTION(unsigned char) duzAvivPingReceivedTimeToLive(const duzAvivPing* ping);
DUZAVIV_C_FUNCTION(int) duzAvivPingReceivedError(const duzAvivPing* ping, duzAvivPingError* error);

#ifdef __cplusplus
}
#endif

#endif
