#pragma once

// The control codes of the ZolrNdisuio protocol driver's device, as the library sends them and the driver serves
// them: the contract between the two, beneath both, so it includes nothing. Each is CTL_CODE(FILE_DEVICE_NETWORK,
// function, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS); where the Windows SDK is included first, its
// macros are used. It reads as C too, for a driver written in C.

#ifndef CTL_CODE
#  define CTL_CODE(deviceType, function, method, access) \
    (((deviceType) << 16) | ((access) << 14) | ((function) << 2) | (method))
#endif
#ifndef FILE_DEVICE_NETWORK
#  define FILE_DEVICE_NETWORK 0x00000012
#endif
#ifndef METHOD_BUFFERED
#  define METHOD_BUFFERED 0
#endif
#ifndef FILE_READ_ACCESS
#  define FILE_READ_ACCESS 0x0001
#endif
#ifndef FILE_WRITE_ACCESS
#  define FILE_WRITE_ACCESS 0x0002
#endif

#if !defined(__cplusplus) && !defined(static_assert)
#  define static_assert _Static_assert
#endif

#define DUZAVIV_NDISUIO_CONTROL_CODE(function) \
    CTL_CODE(FILE_DEVICE_NETWORK, (function), METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)

// Input: the adapter's device name in UTF-16 without its terminator; input length = characters x 2.
#define IOCTL_NDISUIO_OPEN_DEVICE DUZAVIV_NDISUIO_CONTROL_CODE(0x200)
// Input and output: an NDISUIO_QUERY_OID, whose Data the driver fills with the object's value.
#define IOCTL_NDISUIO_QUERY_OID_VALUE DUZAVIV_NDISUIO_CONTROL_CODE(0x201)
// Input: 2 bytes, the EtherType in network byte order.
#define IOCTL_NDISUIO_SET_ETHER_TYPE DUZAVIV_NDISUIO_CONTROL_CODE(0x202)
// Input: an NDISUIO_QUERY_BINDING whose BindingIndex (its first 4 bytes, all the input needs) names a binding, 0
// first. Output: an NDISUIO_QUERY_BINDING and then the adapter's device name and description it points at;
// ERROR_NO_MORE_ITEMS past the last binding, ERROR_INSUFFICIENT_BUFFER when the output cannot hold them.
#define IOCTL_NDISUIO_QUERY_BINDING DUZAVIV_NDISUIO_CONTROL_CODE(0x203)
// No input: returns once the driver has bound to the adapters present.
#define IOCTL_NDISUIO_BIND_WAIT DUZAVIV_NDISUIO_CONTROL_CODE(0x204)
// Input: an NDISUIO_SET_OID, the object's number and its new 32-bit value.
#define IOCTL_NDISUIO_SET_OID_VALUE DUZAVIV_NDISUIO_CONTROL_CODE(0x205)

// The driver's extensions beside the sample's requests; a driver without them answers ERROR_INVALID_FUNCTION.
// Output: 8 bytes, the kernel's arrival time of the frame that the handle's last read returned, in nanoseconds since
// 1970-01-01 UTC (0 for none yet).
#define IOCTL_NDISUIO_QUERY_READ_TIME DUZAVIV_NDISUIO_CONTROL_CODE(0x210)
// Output: 8 bytes, the time of the handle's last successful write, on that clock: the kernel's transmit stamp of its
// frame where write stamps are on and the kernel gave one, else the time taken just before the write went to the
// kernel. IOCTL_NDISUIO_QUERY_WRITE_TIME_SOURCE tells which.
#define IOCTL_NDISUIO_QUERY_WRITE_TIME DUZAVIV_NDISUIO_CONTROL_CODE(0x211)
// Input: 4 bytes, a block time-out in milliseconds for batched delivery, 0 for immediate delivery.
#define IOCTL_NDISUIO_SET_BATCHED_DELIVERY DUZAVIV_NDISUIO_CONTROL_CODE(0x212)
// Input: classic BPF instructions of 8 bytes each (code: 2, jt: 1, jf: 1, k: 4, host order), none to remove it.
#define IOCTL_NDISUIO_SET_FILTER_PROGRAM DUZAVIV_NDISUIO_CONTROL_CODE(0x213)
// Output: 16 bytes, two 8-byte counts since the bind: frames that passed the filters, and those dropped for room.
#define IOCTL_NDISUIO_QUERY_STATISTICS DUZAVIV_NDISUIO_CONTROL_CODE(0x214)
// Input: none, 4 bytes (the most frames to return, 0: no limit), or an NDISUIO_READ_WAITING_REQUEST. Output: the
// frames waiting, in the order they came, each an NDISUIO_FRAME_RECORD and then its bytes, the next record at the
// following multiple of 8 bytes; as many whole frames as the output holds (the first cut to the output when alone it
// does not fit). With no frame waiting it returns no bytes at once, or, given a time-out, waits on the caller's
// thread until frames come (all of them then, as far as the limits allow) or the time-out has passed (no bytes);
// only a call without an OVERLAPPED may wait. The byte count returned is where the last frame ends.
#define IOCTL_NDISUIO_READ_WAITING_FRAMES DUZAVIV_NDISUIO_CONTROL_CODE(0x215)
// Input: 4 bytes, nonzero for the handle's reads to take also the frames the host itself sends on the adapter, 0 for
// only those it receives (the default after each bind). Needs a bound handle.
#define IOCTL_NDISUIO_SET_OUTGOING_FRAMES DUZAVIV_NDISUIO_CONTROL_CODE(0x217)
// Output: 4 bytes, the NDISUIO_DIRECTION_ of the frame that the handle's last read returned (inbound for none yet).
#define IOCTL_NDISUIO_QUERY_READ_DIRECTION DUZAVIV_NDISUIO_CONTROL_CODE(0x218)
#define NDISUIO_DIRECTION_INBOUND 0u   // the adapter received it
#define NDISUIO_DIRECTION_OUTBOUND 1u  // the host sent it on the adapter
// Input: 4 bytes, nonzero for each later write of the handle to ask the kernel for its transmit stamp, 0 for none (the
// default after the open). Bound or not.
#define IOCTL_NDISUIO_SET_WRITE_STAMPS DUZAVIV_NDISUIO_CONTROL_CODE(0x21A)
// Output: 4 bytes, the NDISUIO_WRITE_TIME_ source of the time IOCTL_NDISUIO_QUERY_WRITE_TIME tells now.
#define IOCTL_NDISUIO_QUERY_WRITE_TIME_SOURCE DUZAVIV_NDISUIO_CONTROL_CODE(0x21B)
#define NDISUIO_WRITE_TIME_BEFORE_SEND 0u  // taken just before the write went to the kernel (also for no write yet)
#define NDISUIO_WRITE_TIME_KERNEL 1u       // the kernel's transmit stamp of the frame
// Input: frames to send in their order, each an NDISUIO_FRAME_RECORD (ArrivalTime and Flags 0) and then its bytes,
// the next record at the following multiple of 8 bytes, as IOCTL_NDISUIO_READ_WAITING_FRAMES returns them. Output: 4
// bytes, how many of them were sent, from the first on. It fails only when the first cannot be sent; it stops
// before a frame that cannot be, which a request beginning with it then reports. Each frame as a write would send
// it (stamped where write stamps are on); the write time is the last frame's. Needs a bound handle.
#define IOCTL_NDISUIO_WRITE_FRAMES DUZAVIV_NDISUIO_CONTROL_CODE(0x21C)
// Input: an adapter's device name as IOCTL_NDISUIO_OPEN_DEVICE takes it. Output: 4 bytes, its NDISUIO_BINDING_ flags
// now.
#define IOCTL_NDISUIO_QUERY_BINDING_STATE DUZAVIV_NDISUIO_CONTROL_CODE(0x216)
#define NDISUIO_BINDING_UP 0x1u         // the adapter is enabled
#define NDISUIO_BINDING_RUNNING 0x2u    // and its resources are ready
#define NDISUIO_BINDING_CONNECTED 0x4u  // it has a link

// The bound adapter's connect state, a 32-bit value: NdisMediaStateConnected or NdisMediaStateDisconnected.
#define OID_GEN_MEDIA_CONNECT_STATUS 0x00010114u
#define NdisMediaStateConnected 0u
#define NdisMediaStateDisconnected 1u
// The bound adapter's packet filter, a 32-bit set of NDIS_PACKET_TYPE_ bits: what kinds of frames it passes up.
#define OID_GEN_CURRENT_PACKET_FILTER 0x0001010Eu
#define NDIS_PACKET_TYPE_DIRECTED 0x00000001u
#define NDIS_PACKET_TYPE_MULTICAST 0x00000002u
#define NDIS_PACKET_TYPE_ALL_MULTICAST 0x00000004u
#define NDIS_PACKET_TYPE_BROADCAST 0x00000008u
#define NDIS_PACKET_TYPE_PROMISCUOUS 0x00000020u
// The bound adapter's own MAC address, 6 bytes: the query's Data holds them (its payload is 10 bytes then).
#define OID_802_3_CURRENT_ADDRESS 0x01010102u
#define NDISUIO_MAC_ADDRESS_BYTES 6

// The query's payload: the object's number, then room for its 32-bit value.
typedef struct NDISUIO_QUERY_OID {
    DWORD Oid;
    unsigned char Data[4];
} NDISUIO_QUERY_OID;
static_assert(sizeof(NDISUIO_QUERY_OID) == 8, "NDISUIO_QUERY_OID");

// The set's payload: the object's number, then its new 32-bit value.
typedef struct NDISUIO_SET_OID {
    DWORD Oid;
    unsigned char Data[4];
} NDISUIO_SET_OID;
static_assert(sizeof(NDISUIO_SET_OID) == 8, "NDISUIO_SET_OID");

// The binding query's answer, at the start of the output: the names it points at follow it in the same output, as
// UTF-16LE without terminators; offsets count from the start of this structure, lengths are in bytes.
typedef struct NDISUIO_QUERY_BINDING {
    DWORD BindingIndex;       // offset 0: the index asked for
    DWORD DeviceNameOffset;   // offset 4
    DWORD DeviceNameLength;   // offset 8
    DWORD DeviceDescrOffset;  // offset 12
    DWORD DeviceDescrLength;  // offset 16
} NDISUIO_QUERY_BINDING;
static_assert(sizeof(NDISUIO_QUERY_BINDING) == 20, "NDISUIO_QUERY_BINDING");

// The input of IOCTL_NDISUIO_READ_WAITING_FRAMES that may wait.
typedef struct NDISUIO_READ_WAITING_REQUEST {
    DWORD MostFrames;  // 0: no limit
    DWORD TimeoutMs;   // how long to wait when none is waiting: 0 returns at once, 0xFFFFFFFF (INFINITE) has no limit
} NDISUIO_READ_WAITING_REQUEST;
static_assert(sizeof(NDISUIO_READ_WAITING_REQUEST) == 8, "NDISUIO_READ_WAITING_REQUEST");

// What precedes each frame that IOCTL_NDISUIO_READ_WAITING_FRAMES returns.
typedef struct NDISUIO_FRAME_RECORD {
    unsigned long long ArrivalTime;  // offset 0: the kernel's arrival time, nanoseconds since 1970-01-01 UTC
    DWORD Length;                    // offset 8: bytes of the frame that follow the record
    DWORD Flags;                     // offset 12: NDISUIO_FRAME_ flags, 0 where the driver cannot tell them
} NDISUIO_FRAME_RECORD;
static_assert(sizeof(NDISUIO_FRAME_RECORD) == 16, "NDISUIO_FRAME_RECORD");
// The frame's direction, in the two low bits of Flags: neither where the driver cannot tell it.
#define NDISUIO_FRAME_INBOUND 0x1u           // the adapter received it
#define NDISUIO_FRAME_OUTBOUND 0x2u          // the host sent it on the adapter
#define NDISUIO_FRAME_DIRECTION_MASK 0x3u
#define NDISUIO_FRAME_RECORD_ALIGNMENT 8u

// The most characters of an adapter name that the bind request carries: "\DEVICE\" and a GUID in braces.
#define NDISUIO_ADAPTER_NAME_CHARACTERS 46

static_assert(IOCTL_NDISUIO_OPEN_DEVICE == 0x12C800, "IOCTL_NDISUIO_OPEN_DEVICE");
static_assert(IOCTL_NDISUIO_QUERY_OID_VALUE == 0x12C804, "IOCTL_NDISUIO_QUERY_OID_VALUE");
static_assert(IOCTL_NDISUIO_SET_ETHER_TYPE == 0x12C808, "IOCTL_NDISUIO_SET_ETHER_TYPE");
static_assert(IOCTL_NDISUIO_QUERY_BINDING == 0x12C80C, "IOCTL_NDISUIO_QUERY_BINDING");
static_assert(IOCTL_NDISUIO_BIND_WAIT == 0x12C810, "IOCTL_NDISUIO_BIND_WAIT");
static_assert(IOCTL_NDISUIO_SET_OID_VALUE == 0x12C814, "IOCTL_NDISUIO_SET_OID_VALUE");
