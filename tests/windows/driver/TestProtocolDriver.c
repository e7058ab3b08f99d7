// A protocol driver for the Wine tests: the ZolrNdisuio device as the library uses it, over a network of its own
// making. It has two adapters, each its own LAN (TEST_ADAPTER_NAME, TEST_OTHER_ADAPTER_NAME); on the first one peer
// host answers ARP requests and ICMP echo requests for its address as a host on a LAN would. Every other frame
// written goes to the other opens bound to the same adapter whose EtherType it carries. A test fixture: it never
// ships.
#include <ntddk.h>

#include "TestNetwork.h"

// The contract spells its fields as user mode does.
typedef ULONG DWORD;
#include "contract/NdisuioIoctl.h"

#define DEVICE_NAME L"\\Device\\ZolrNdisuio"
#define LINK_NAME L"\\DosDevices\\ZolrNdisuio"
// "Zolr", as the pool shows a tag.
#define POOL_TAG 0x726C6F5A

// Offsets in an Ethernet II frame and in the ARP and IPv4 headers behind it.
#define ETH_DESTINATION 0
#define ETH_SOURCE 6
#define ETH_TYPE 12
#define ETH_HEADER 14
#define ETHERTYPE_IPV4 0x0800
#define ETHERTYPE_ARP 0x0806
#define LONGEST_FRAME 1514

#define ARP_HARDWARE_TYPE 0
#define ARP_PROTOCOL_TYPE 2
#define ARP_HARDWARE_LENGTH 4
#define ARP_PROTOCOL_LENGTH 5
#define ARP_OPERATION 6
#define ARP_SENDER_MAC 8
#define ARP_SENDER_IPV4 14
#define ARP_TARGET_MAC 18
#define ARP_TARGET_IPV4 24
#define ARP_LENGTH 28
#define ARP_REQUEST 1
#define ARP_REPLY 2

#define IPV4_VERSION_AND_LENGTH 0
#define IPV4_TOTAL_LENGTH 2
#define IPV4_TTL 8
#define IPV4_PROTOCOL 9
#define IPV4_CHECKSUM 10
#define IPV4_SOURCE 12
#define IPV4_DESTINATION 16
#define IPV4_SHORTEST_HEADER 20
#define IPV4_PROTOCOL_ICMP 1

#define ICMP_TYPE 0
#define ICMP_CODE 1
#define ICMP_CHECKSUM 2
#define ICMP_ECHO_HEADER 8
#define ICMP_ECHO_REQUEST 8
#define ICMP_ECHO_REPLY 0

static const UCHAR kHostMac[6] = TEST_HOST_MAC;
static const UCHAR kLocalMac[6] = TEST_LOCAL_MAC;
static const UCHAR kOtherLocalMac[6] = TEST_OTHER_LOCAL_MAC;
static const UCHAR kHostIpv4[4] = TEST_HOST_IPV4;
static const UCHAR kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The adapter whose LAN the host is on.
#define HOST_ADAPTER 1

typedef struct Frame {
    LIST_ENTRY link;
    ULONG length;
    UCHAR bytes[LONGEST_FRAME];
} Frame;

// One open of the device: its binding, its EtherType filter, the reads waiting for a frame and the frames waiting for
// a read.
typedef struct Open {
    LIST_ENTRY link;
    ULONG adapter;  // the bound adapter's number, 0 while not bound
    BOOLEAN filtered;
    UCHAR etherType[2];
    LIST_ENTRY reads;
    LIST_ENTRY frames;
    ULONG queued;
} Open;

// Guards the list of opens and everything in each.
static KSPIN_LOCK openLock;
static LIST_ENTRY opens;
static PDEVICE_OBJECT device;

static USHORT loadBig16(const UCHAR* at) { return (USHORT)((at[0] << 8) | at[1]); }
static void storeBig16(UCHAR* at, USHORT value) {
    at[0] = (UCHAR)(value >> 8);
    at[1] = (UCHAR)value;
}
static BOOLEAN same(const UCHAR* a, const UCHAR* b, ULONG length) { return RtlCompareMemory(a, b, length) == length; }

// The Internet checksum's folded one's complement sum; a region whose checksum field is right sums to 0xFFFF.
static USHORT onesComplementSum(const UCHAR* bytes, ULONG length) {
    ULONG sum = 0;
    ULONG i;
    for (i = 0; i + 1 < length; i += 2) sum += loadBig16(bytes + i);
    if (length & 1) sum += (ULONG)bytes[length - 1] << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return (USHORT)sum;
}
static void fillChecksum(UCHAR* region, ULONG length, ULONG checksumOffset) {
    storeBig16(region + checksumOffset, 0);
    storeBig16(region + checksumOffset, (USHORT)~onesComplementSum(region, length));
}

static Open* openOf(PIO_STACK_LOCATION stack) { return (Open*)stack->FileObject->FsContext; }

static NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Hands the frame to a read taken off its open's list: the read owns its buffer until it completes.
static void fillRead(PIRP irp, const UCHAR* frame, ULONG length) {
    const ULONG room = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
    const ULONG copied = length < room ? length : room;
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, frame, copied);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = copied;
}

// A read whose cancel routine could not be taken back is being cancelled: it stays listed for that routine.
static PIRP takeRead(Open* open) {
    PLIST_ENTRY entry;
    for (entry = open->reads.Flink; entry != &open->reads; entry = entry->Flink) {
        PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        if (IoSetCancelRoutine(irp, NULL) != NULL) {
            RemoveEntryList(entry);
            return irp;
        }
    }
    return NULL;
}

static void completeAll(PLIST_ENTRY done) {
    while (!IsListEmpty(done)) {
        PIRP irp = CONTAINING_RECORD(RemoveHeadList(done), IRP, Tail.Overlay.ListEntry);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
}

static BOOLEAN wants(const Open* open, ULONG adapter, const UCHAR* frame) {
    return open->adapter == adapter && (!open->filtered || same(open->etherType, frame + ETH_TYPE, 2));
}

// Gives the frame to every open on the adapter that wants it, but the one it came from: to a waiting read, or to its
// queue.
static void deliver(const UCHAR* frame, ULONG length, ULONG adapter, const Open* from) {
    LIST_ENTRY done;
    KIRQL irql;
    PLIST_ENTRY entry;
    InitializeListHead(&done);
    KeAcquireSpinLock(&openLock, &irql);
    for (entry = opens.Flink; entry != &opens; entry = entry->Flink) {
        Open* open = CONTAINING_RECORD(entry, Open, link);
        PIRP irp;
        Frame* kept;
        if (open == from || !wants(open, adapter, frame)) continue;
        irp = takeRead(open);
        if (irp != NULL) {
            fillRead(irp, frame, length);
            InsertTailList(&done, &irp->Tail.Overlay.ListEntry);
            continue;
        }
        if (open->queued >= TEST_DRIVER_QUEUED_FRAMES) continue;
        kept = (Frame*)ExAllocatePoolWithTag(NonPagedPool, sizeof(Frame), POOL_TAG);
        if (kept == NULL) continue;
        kept->length = length;
        RtlCopyMemory(kept->bytes, frame, length);
        InsertTailList(&open->frames, &kept->link);
        ++open->queued;
    }
    KeReleaseSpinLock(&openLock, irql);
    completeAll(&done);
}

// The host's answer to an ARP request for its address, or FALSE when the frame is none.
static BOOLEAN answerArp(const UCHAR* frame, ULONG length, UCHAR* reply, ULONG* replyLength) {
    const UCHAR* arp = frame + ETH_HEADER;
    UCHAR* out = reply + ETH_HEADER;
    if (length < ETH_HEADER + ARP_LENGTH || loadBig16(frame + ETH_TYPE) != ETHERTYPE_ARP) return FALSE;
    if (loadBig16(arp + ARP_HARDWARE_TYPE) != 1 || loadBig16(arp + ARP_PROTOCOL_TYPE) != ETHERTYPE_IPV4 ||
        arp[ARP_HARDWARE_LENGTH] != 6 || arp[ARP_PROTOCOL_LENGTH] != 4 || loadBig16(arp + ARP_OPERATION) != ARP_REQUEST)
        return FALSE;
    if (!same(arp + ARP_TARGET_IPV4, kHostIpv4, 4)) return FALSE;
    RtlCopyMemory(reply + ETH_DESTINATION, frame + ETH_SOURCE, 6);
    RtlCopyMemory(reply + ETH_SOURCE, kHostMac, 6);
    storeBig16(reply + ETH_TYPE, ETHERTYPE_ARP);
    RtlCopyMemory(out, arp, ARP_OPERATION);
    storeBig16(out + ARP_OPERATION, ARP_REPLY);
    RtlCopyMemory(out + ARP_SENDER_MAC, kHostMac, 6);
    RtlCopyMemory(out + ARP_SENDER_IPV4, kHostIpv4, 4);
    RtlCopyMemory(out + ARP_TARGET_MAC, arp + ARP_SENDER_MAC, 6);
    RtlCopyMemory(out + ARP_TARGET_IPV4, arp + ARP_SENDER_IPV4, 4);
    *replyLength = ETH_HEADER + ARP_LENGTH;
    return TRUE;
}

// The host's answer to an ICMP echo request to its address whose checksums are right, or FALSE when the frame is
// none. The reply carries the request's identifier, sequence number and data, from the host to the sender.
static BOOLEAN answerEcho(const UCHAR* frame, ULONG length, UCHAR* reply, ULONG* replyLength) {
    const UCHAR* ip = frame + ETH_HEADER;
    ULONG headerLength, totalLength;
    UCHAR source[4];
    UCHAR* out;
    if (length < ETH_HEADER + IPV4_SHORTEST_HEADER || loadBig16(frame + ETH_TYPE) != ETHERTYPE_IPV4)
        return FALSE;
    if ((ip[IPV4_VERSION_AND_LENGTH] >> 4) != 4) return FALSE;
    headerLength = (ULONG)(ip[IPV4_VERSION_AND_LENGTH] & 0x0F) * 4;
    totalLength = loadBig16(ip + IPV4_TOTAL_LENGTH);
    if (headerLength < IPV4_SHORTEST_HEADER || totalLength < headerLength + ICMP_ECHO_HEADER ||
        totalLength > length - ETH_HEADER)
        return FALSE;
    if (ip[IPV4_PROTOCOL] != IPV4_PROTOCOL_ICMP || !same(ip + IPV4_DESTINATION, kHostIpv4, 4)) return FALSE;
    if (onesComplementSum(ip, headerLength) != 0xFFFF) return FALSE;
    if (ip[headerLength + ICMP_TYPE] != ICMP_ECHO_REQUEST || ip[headerLength + ICMP_CODE] != 0) return FALSE;
    if (onesComplementSum(ip + headerLength, totalLength - headerLength) != 0xFFFF) return FALSE;

    // Ethernet padding behind the datagram stays behind.
    RtlCopyMemory(reply, frame, ETH_HEADER + totalLength);
    RtlCopyMemory(reply + ETH_DESTINATION, frame + ETH_SOURCE, 6);
    RtlCopyMemory(reply + ETH_SOURCE, kHostMac, 6);
    out = reply + ETH_HEADER;
    RtlCopyMemory(source, ip + IPV4_SOURCE, 4);
    RtlCopyMemory(out + IPV4_SOURCE, kHostIpv4, 4);
    RtlCopyMemory(out + IPV4_DESTINATION, source, 4);
    out[IPV4_TTL] = TEST_HOST_TTL;
    fillChecksum(out, headerLength, IPV4_CHECKSUM);
    out[headerLength + ICMP_TYPE] = ICMP_ECHO_REPLY;
    fillChecksum(out + headerLength, totalLength - headerLength, ICMP_CHECKSUM);
    *replyLength = ETH_HEADER + totalLength;
    return TRUE;
}

static BOOLEAN toHost(const UCHAR* frame) {
    return same(frame + ETH_DESTINATION, kHostMac, 6) ||
           (same(frame + ETH_DESTINATION, kBroadcastMac, 6) &&
            loadBig16(frame + ETH_TYPE) == ETHERTYPE_ARP);
}

// The network's part in a written frame: the host takes what is sent to it and answers what it can; every other
// frame reaches the other readers on its adapter.
static void carry(const UCHAR* frame, ULONG length, const Open* from) {
    Frame* reply;
    if (from->adapter != HOST_ADAPTER || !toHost(frame)) {
        deliver(frame, length, from->adapter, from);
        return;
    }
    reply = (Frame*)ExAllocatePoolWithTag(NonPagedPool, sizeof(Frame), POOL_TAG);
    if (reply == NULL) return;
    if (answerArp(frame, length, reply->bytes, &reply->length) ||
        answerEcho(frame, length, reply->bytes, &reply->length))
        deliver(reply->bytes, reply->length, HOST_ADAPTER, NULL);
    ExFreePoolWithTag(reply, POOL_TAG);
}

static VOID NTAPI cancelRead(PDEVICE_OBJECT deviceObject, PIRP irp) {
    KIRQL irql;
    (void)deviceObject;
    IoReleaseCancelSpinLock(irp->CancelIrql);
    KeAcquireSpinLock(&openLock, &irql);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&openLock, irql);
    complete(irp, STATUS_CANCELLED, 0);
}

static NTSTATUS NTAPI createOpen(PDEVICE_OBJECT deviceObject, PIRP irp) {
    Open* open = (Open*)ExAllocatePoolWithTag(NonPagedPool, sizeof(Open), POOL_TAG);
    KIRQL irql;
    (void)deviceObject;
    if (open == NULL) return complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    RtlZeroMemory(open, sizeof *open);
    InitializeListHead(&open->reads);
    InitializeListHead(&open->frames);
    IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = open;
    KeAcquireSpinLock(&openLock, &irql);
    InsertTailList(&opens, &open->link);
    KeReleaseSpinLock(&openLock, irql);
    return complete(irp, STATUS_SUCCESS, 0);
}

// The open leaves the network: its waiting reads end cancelled and its frames go. Done at cleanup, when the last
// handle closes, and again at close, which may come while reads still wait (Wine sends no cleanup). FALSE while a
// read's cancel routine still has to take it off the list.
static BOOLEAN detach(Open* open) {
    LIST_ENTRY done;
    KIRQL irql;
    PIRP read;
    BOOLEAN idle;
    InitializeListHead(&done);
    KeAcquireSpinLock(&openLock, &irql);
    RemoveEntryList(&open->link);
    InitializeListHead(&open->link);
    open->adapter = 0;
    while ((read = takeRead(open)) != NULL) {
        read->IoStatus.Status = STATUS_CANCELLED;
        read->IoStatus.Information = 0;
        InsertTailList(&done, &read->Tail.Overlay.ListEntry);
    }
    while (!IsListEmpty(&open->frames)) ExFreePoolWithTag(RemoveHeadList(&open->frames), POOL_TAG);
    open->queued = 0;
    idle = IsListEmpty(&open->reads);
    KeReleaseSpinLock(&openLock, irql);
    completeAll(&done);
    return idle;
}

static NTSTATUS NTAPI cleanupOpen(PDEVICE_OBJECT deviceObject, PIRP irp) {
    (void)deviceObject;
    detach(openOf(IoGetCurrentIrpStackLocation(irp)));
    return complete(irp, STATUS_SUCCESS, 0);
}

// An open whose read is still being cancelled is left to the pool rather than freed under that read.
static NTSTATUS NTAPI closeOpen(PDEVICE_OBJECT deviceObject, PIRP irp) {
    Open* open = openOf(IoGetCurrentIrpStackLocation(irp));
    (void)deviceObject;
    if (detach(open)) ExFreePoolWithTag(open, POOL_TAG);
    return complete(irp, STATUS_SUCCESS, 0);
}

// The adapter's number for its name as the bind gives it (UTF-16, no terminator), 0 for none.
static ULONG adapterNamed(const void* name, ULONG length) {
    static const WCHAR first[] = TEST_ADAPTER_NAME;
    static const WCHAR other[] = TEST_OTHER_ADAPTER_NAME;
    if (length == sizeof first - sizeof first[0] && same((const UCHAR*)name, (const UCHAR*)first, length)) return 1;
    if (length == sizeof other - sizeof other[0] && same((const UCHAR*)name, (const UCHAR*)other, length)) return 2;
    return 0;
}

// A bound open binds anew: its frames waiting, from the adapter it leaves, go.
static NTSTATUS bindAdapter(Open* open, const void* name, ULONG length) {
    const ULONG adapter = adapterNamed(name, length);
    KIRQL irql;
    if (adapter == 0) return STATUS_OBJECT_NAME_NOT_FOUND;
    KeAcquireSpinLock(&openLock, &irql);
    if (open->adapter != adapter) {
        while (!IsListEmpty(&open->frames)) ExFreePoolWithTag(RemoveHeadList(&open->frames), POOL_TAG);
        open->queued = 0;
    }
    open->adapter = adapter;
    KeReleaseSpinLock(&openLock, irql);
    return STATUS_SUCCESS;
}

static NTSTATUS setEtherType(Open* open, const UCHAR* type, ULONG length) {
    KIRQL irql;
    if (length != 2) return STATUS_INVALID_PARAMETER;
    KeAcquireSpinLock(&openLock, &irql);
    open->etherType[0] = type[0];
    open->etherType[1] = type[1];
    open->filtered = TRUE;
    KeReleaseSpinLock(&openLock, irql);
    return STATUS_SUCCESS;
}

// The adapter is always connected; other objects are unknown to it.
static NTSTATUS queryOid(const Open* open, NDISUIO_QUERY_OID* query, ULONG inLength, ULONG outLength,
                         ULONG_PTR* information) {
    ULONG state = NdisMediaStateConnected;
    if (open->adapter == 0) return STATUS_INVALID_DEVICE_STATE;
    if (inLength < sizeof *query || outLength < sizeof *query) return STATUS_BUFFER_TOO_SMALL;
    if (query->Oid == OID_802_3_CURRENT_ADDRESS) {
        // The address takes the Data field and two bytes beyond it.
        const ULONG length = (ULONG)FIELD_OFFSET(NDISUIO_QUERY_OID, Data) + NDISUIO_MAC_ADDRESS_BYTES;
        if (inLength < length || outLength < length) return STATUS_BUFFER_TOO_SMALL;
        RtlCopyMemory(query->Data, open->adapter == HOST_ADAPTER ? kLocalMac : kOtherLocalMac,
                      NDISUIO_MAC_ADDRESS_BYTES);
        *information = length;
        return STATUS_SUCCESS;
    }
    if (query->Oid != OID_GEN_MEDIA_CONNECT_STATUS) return STATUS_NOT_SUPPORTED;
    RtlCopyMemory(query->Data, &state, sizeof state);
    *information = sizeof *query;
    return STATUS_SUCCESS;
}

static NTSTATUS NTAPI control(PDEVICE_OBJECT deviceObject, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    Open* open = openOf(stack);
    void* buffer = irp->AssociatedIrp.SystemBuffer;
    const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    ULONG_PTR information = 0;
    NTSTATUS status;
    (void)deviceObject;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_NDISUIO_BIND_WAIT: status = STATUS_SUCCESS; break;
    case IOCTL_NDISUIO_OPEN_DEVICE: status = bindAdapter(open, buffer, inLength); break;
    case IOCTL_NDISUIO_SET_ETHER_TYPE: status = setEtherType(open, (const UCHAR*)buffer, inLength); break;
    case IOCTL_NDISUIO_QUERY_OID_VALUE:
        status = queryOid(open, (NDISUIO_QUERY_OID*)buffer, inLength, outLength, &information);
        break;
    default: status = STATUS_INVALID_DEVICE_REQUEST; break;
    }
    return complete(irp, status, information);
}

// One frame per read: one that waits, or else the read waits until one comes, its handle closes or it is
// cancelled.
static NTSTATUS NTAPI readFrame(PDEVICE_OBJECT deviceObject, PIRP irp) {
    Open* open = openOf(IoGetCurrentIrpStackLocation(irp));
    KIRQL irql;
    (void)deviceObject;
    KeAcquireSpinLock(&openLock, &irql);
    if (open->adapter == 0) {
        KeReleaseSpinLock(&openLock, irql);
        return complete(irp, STATUS_INVALID_HANDLE, 0);
    }
    if (!IsListEmpty(&open->frames)) {
        Frame* frame = CONTAINING_RECORD(RemoveHeadList(&open->frames), Frame, link);
        --open->queued;
        KeReleaseSpinLock(&openLock, irql);
        fillRead(irp, frame->bytes, frame->length);
        ExFreePoolWithTag(frame, POOL_TAG);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    }
    IoMarkIrpPending(irp);
    InsertTailList(&open->reads, &irp->Tail.Overlay.ListEntry);
    IoSetCancelRoutine(irp, cancelRead);
    // Cancelled before the routine was in place: nobody else will end it.
    if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
        RemoveEntryList(&irp->Tail.Overlay.ListEntry);
        KeReleaseSpinLock(&openLock, irql);
        complete(irp, STATUS_CANCELLED, 0);
        return STATUS_PENDING;
    }
    KeReleaseSpinLock(&openLock, irql);
    return STATUS_PENDING;
}

// One frame per write, header included, given to the network at once.
static NTSTATUS NTAPI writeFrame(PDEVICE_OBJECT deviceObject, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    Open* open = openOf(stack);
    const ULONG length = stack->Parameters.Write.Length;
    (void)deviceObject;
    if (open->adapter == 0) return complete(irp, STATUS_INVALID_HANDLE, 0);
    if (length < ETH_HEADER || length > LONGEST_FRAME) return complete(irp, STATUS_INVALID_PARAMETER, 0);
    carry((const UCHAR*)irp->AssociatedIrp.SystemBuffer, length, open);
    return complete(irp, STATUS_SUCCESS, length);
}

static VOID NTAPI unload(PDRIVER_OBJECT driver) {
    UNICODE_STRING link;
    (void)driver;
    RtlInitUnicodeString(&link, LINK_NAME);
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(device);
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    UNICODE_STRING name, link;
    NTSTATUS status;
    (void)registryPath;
    KeInitializeSpinLock(&openLock);
    InitializeListHead(&opens);
    RtlInitUnicodeString(&name, DEVICE_NAME);
    RtlInitUnicodeString(&link, LINK_NAME);
    status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_NETWORK, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) return status;
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    device->Flags |= DO_BUFFERED_IO;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    driver->MajorFunction[IRP_MJ_CREATE] = createOpen;
    driver->MajorFunction[IRP_MJ_CLEANUP] = cleanupOpen;
    driver->MajorFunction[IRP_MJ_CLOSE] = closeOpen;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = control;
    driver->MajorFunction[IRP_MJ_READ] = readFrame;
    driver->MajorFunction[IRP_MJ_WRITE] = writeFrame;
    driver->DriverUnload = unload;
    return STATUS_SUCCESS;
}
