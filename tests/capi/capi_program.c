/* A C99 program over the library's C interface, as a caller in C writes one.
   capi_program codec          the codec and the failures a caller meets, a table of named rows
   capi_program open-fails     a driver open that must fail: a null handle with a reason in GetLastError()
   capi_program open-close     a driver open, a bind to an adapter that does not exist, the close
   capi_program ping ADAPTER SRCMAC DSTMAC SRCIPV4 DSTIPV4
                               one echo exchange with the host at DSTIPV4
   capi_program bulk ADAPTER SRCMAC DSTMAC SRCIPV4 DSTIPV4
                               the reply to an echo request read in bulk, the counts, a filter program that
                               rejects every frame (where the driver runs filter programs), and the directions of
                               another connection's request and its reply read in bulk
   Each row prints its name and "ok" or what went wrong; the exit code is 0 only when every row passed. */
#include "duzAviv/CInterface.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/resource.h>
/* The library carries the Win32 calls it reports through. */
uint32_t GetLastError(void);
void SetLastError(uint32_t error);
#endif

/* The first four are Win32 error codes. The three header sizes add up to 14 + 20 + 8 = 42, the
   offset of an echo payload behind an IPv4 header without options. */
enum {
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorInvalidParameter = 87,
    kErrorInsufficientBuffer = 122,
    kEthTypeIPv4 = 0x0800,
    kEthTypeARP = 0x0806,
    kProtocolICMP = 1,
    kEchoRequest = 8,
    kEchoReply = 0,
    kEthernetHeaderSize = 14,
    kIPv4HeaderSize = 20,
    kEchoHeaderSize = 8,
    kPingTimeoutMs = 3000,
    /* What the ICMP type getters give for a frame without an ICMP header. */
    kICMPTypeAbsent = 255
};

/* The getters' results are compared with these texts by strcmp, so they must stay in the exact
   form the library writes: two upper-case hex digits per byte, separated by colons. */
static const char kSourceMAC[] = "00:1B:21:3A:4F:5C";
static const char kDestMAC[] = "0A:0B:0C:0D:0E:0F";
static const char kSourceIPv4[] = "198.18.0.1";
static const char kDestIPv4[] = "198.18.0.2";
/* The same address as kDestMAC in binary; change the two together. */
static const unsigned char kDestMACBytes[6] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
/* Nine bytes without a terminating zero, so sizeof is the payload's length. The odd length makes
   an echo message 8 + 9 = 17 bytes, which takes the checksum through its case of a last single
   byte. */
static const unsigned char kPayload[] = {'d', 'u', 'z', 'A', 'v', 'i', 'v', ' ', 'C'};
/* Something the code reads as "nobody wrote the last error". */
static const uint32_t kPoison = 0xDEADBEEFu;

/* The reason of the latest failed check. It is set to "" before a check runs and points into
   failureText after fail(). */
static const char* failure;
static char failureText[160];

/* Formats into static storage, so the reason outlives the caller's local buffers, such as an
   address text passed as what. A longer reason is cut off at 159 characters, and a second call
   overwrites the first. The result is 0 so that "return fail(...)" and "ok = fail(...)" record the
   reason and mark the failure at once. */
static int fail(const char* what, unsigned long value) {
    snprintf(failureText, sizeof failureText, "%s (%lu)", what, value);
    failure = failureText;
    return 0;
}

/* Leaves the enclosing function at the first false condition, skipping whatever cleanup stands
   below it. The value is evaluated only after the condition has failed, so GetLastError() in that
   place reads the error as it stands after the calls in the condition. */
#define EXPECT(condition, value) \
    do {                         \
        if (!(condition)) return fail(#condition, (unsigned long)(value)); \
    } while (0)

/* RFC 1071: the one's complement sum of a span that holds its own checksum is 0xFFFF. */
static unsigned int onesComplementSum(const unsigned char* bytes, unsigned int size) {
    /* The bytes are taken as big-endian 16-bit words, and carries above 16 bits are added back in
       at the end. For FF FF 00 02 the sum is 0xFFFF + 0x0002 = 0x10001, which folds to 0x0001 + 1
       = 0x0002. */
    unsigned long sum = 0;
    unsigned int i;
    for (i = 0; i + 1 < size; i += 2) sum += (unsigned long)(bytes[i] << 8 | bytes[i + 1]);
    /* An odd last byte counts as the high half of a word padded with zero: a final 0x43 adds
       0x4300. */
    if (size % 2 != 0) sum += (unsigned long)bytes[size - 1] << 8;
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return (unsigned int)sum;
}

/* Builds the frame that several rows share, with identifier 0x1234 and sequence number 7, which
   echoRequestReadsBack expects. The caller owns the packet and destroys it; on NULL there is
   nothing left to release. */
static duzAvivPacket* echoRequest(void) {
    duzAvivPacket* packet = duzAvivPacketCreate(0);
    if (packet == NULL) return NULL;
    if (!duzAvivPacketCreateICMPEchoRequest(packet, kSourceMAC, kDestMAC, kSourceIPv4, kDestIPv4, 0x1234, 7, kPayload,
                                            sizeof kPayload)) {
        duzAvivPacketDestroy(packet);
        return NULL;
    }
    return packet;
}

/* Compares one built frame field by field, through the getters and through the raw bytes. The
   else-if chain stops at the first mismatch, so the reported reason is the first one found and
   control still reaches the single destroy at the end. */
static int echoRequestReadsBack(void) {
    char text[DUZAVIV_ADDRESS_TEXT_CAPACITY];
    duzAvivPacket* packet = echoRequest();
    const unsigned char* bytes;
    unsigned int size;
    int ok = 1;
    EXPECT(packet != NULL, GetLastError());
    bytes = duzAvivPacketGetData(packet);
    size = duzAvivPacketGetSize(packet);
    /* 14 + 20 + 8 + 9 = 51 bytes. The size has to be checked first: later branches read single
       bytes up to offset 40, and size - 34 is unsigned and would wrap for a shorter frame. Here it
       gives the 17 bytes of the ICMP message. */
    if (size != kEthernetHeaderSize + kIPv4HeaderSize + kEchoHeaderSize + sizeof kPayload) ok = fail("size", size);
    else if (memcmp(bytes, kDestMACBytes, sizeof kDestMACBytes) != 0) ok = fail("destination bytes", bytes[0]);
    else if (duzAvivPacketGetEthType(packet) != kEthTypeIPv4) ok = fail("EtherType", duzAvivPacketGetEthType(packet));
    else if (duzAvivPacketGetIPv4Protocol(packet) != kProtocolICMP) ok = fail("protocol", bytes[23]);
    else if (duzAvivPacketGetICMPType(packet) != kEchoRequest) ok = fail("ICMP type", duzAvivPacketGetICMPType(packet));
    else if (duzAvivPacketGetICMPEchoIdentifier(packet) != 0x1234) ok = fail("identifier", bytes[38]);
    else if (duzAvivPacketGetICMPEchoSequenceNumber(packet) != 7) ok = fail("sequence", bytes[40]);
    else if (!duzAvivPacketIsIPv4ChecksumValid(packet)) ok = fail("IPv4 checksum", bytes[24]);
    else if (onesComplementSum(bytes + kEthernetHeaderSize, kIPv4HeaderSize) != 0xFFFF) ok = fail("IPv4 sum", 0);
    else if (onesComplementSum(bytes + kEthernetHeaderSize + kIPv4HeaderSize, size - 34) != 0xFFFF)
        ok = fail("ICMP sum", 0);
    else if (!duzAvivPacketGetSourceAddress(packet, text, sizeof text) || strcmp(text, kSourceMAC) != 0)
        ok = fail(text, 0);
    else if (!duzAvivPacketGetDestAddress(packet, text, sizeof text) || strcmp(text, kDestMAC) != 0) ok = fail(text, 0);
    else if (!duzAvivPacketGetIPv4SrcAddr(packet, text, sizeof text) || strcmp(text, kSourceIPv4) != 0)
        ok = fail(text, 0);
    else if (!duzAvivPacketGetIPv4DestAddr(packet, text, sizeof text) || strcmp(text, kDestIPv4) != 0)
        ok = fail(text, 0);
    else if (!duzAvivPacketSetIPv4TimeToLive(packet, 9) || duzAvivPacketGetIPv4TimeToLive(packet) != 9)
        ok = fail("time to live", duzAvivPacketGetIPv4TimeToLive(packet));
    else if (!duzAvivPacketIsIPv4ChecksumValid(packet)) ok = fail("checksum after the new time to live", 0);
    /* bytes points into the packet and ends with it. The failure reason was copied by fail(), so
       it can still be printed afterwards. */
    duzAvivPacketDestroy(packet);
    return ok;
}

/* Shows that the validity check recomputes the checksum from the frame's current bytes: a fresh
   frame passes, and the same frame with one bit changed must not. */
static int tcpChecksumJudgesTheBytes(void) {
    duzAvivPacket* packet = duzAvivPacketCreate(0);
    int ok = 1;
    EXPECT(packet != NULL, GetLastError());
    /* Source port 40000 lies above 32767, so a getter that treated ports as signed 16-bit numbers
       would give -25536 and fail the comparison below. */
    if (!duzAvivPacketCreateTCPPacket(packet, kSourceMAC, kDestMAC, kSourceIPv4, kDestIPv4, 40000, 80, kPayload,
                                      sizeof kPayload, 1000, 0))
        ok = fail("CreateTCPPacket", GetLastError());
    else if (duzAvivPacketGetIPv4SrcPort(packet) != 40000 || duzAvivPacketGetIPv4DestPort(packet) != 80)
        ok = fail("ports", duzAvivPacketGetIPv4SrcPort(packet));
    else if (!duzAvivPacketIsTCPChecksumValid(packet)) ok = fail("TCP checksum of a fresh frame", 0);
    else {
        /* The pointer gives access to the packet's own storage, so the change is seen by the next
           call. Flipping the lowest bit of the last byte turns the payload's 'C' from 0x43 into
           0x42, a difference that a one's complement sum cannot hide. */
        duzAvivPacketGetData(packet)[duzAvivPacketGetSize(packet) - 1] ^= 0x01;
        if (duzAvivPacketIsTCPChecksumValid(packet)) ok = fail("TCP checksum after a changed payload byte", 1);
    }
    duzAvivPacketDestroy(packet);
    return ok;
}

/* The two ports differ, so getters that mixed up source and destination would be noticed. 17 is
   the IP protocol number of UDP. */
static int udpPortsRead(void) {
    duzAvivPacket* packet = duzAvivPacketCreate(0);
    int ok = 1;
    EXPECT(packet != NULL, GetLastError());
    if (!duzAvivPacketCreateUDPPacket(packet, kSourceMAC, kDestMAC, kSourceIPv4, kDestIPv4, 5353, 53, kPayload,
                                      sizeof kPayload))
        ok = fail("CreateUDPPacket", GetLastError());
    else if (duzAvivPacketGetIPv4Protocol(packet) != 17) ok = fail("protocol", duzAvivPacketGetIPv4Protocol(packet));
    else if (duzAvivPacketGetIPv4SrcPort(packet) != 5353) ok = fail("source port", duzAvivPacketGetIPv4SrcPort(packet));
    else if (duzAvivPacketGetIPv4DestPort(packet) != 53) ok = fail("dest port", duzAvivPacketGetIPv4DestPort(packet));
    duzAvivPacketDestroy(packet);
    return ok;
}

/* An ARP request for 198.18.0.2 from 198.18.0.1, as the Linux stack sends one. */
static const unsigned char kARPRequest[42] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x1B, 0x21, 0x3A, 0x4F, 0x5C, 0x08, 0x06,
    0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01,
    0x00, 0x1B, 0x21, 0x3A, 0x4F, 0x5C, 198, 18, 0, 1,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 198, 18, 0, 2};

/* Reads a frame that the library did not build. The ARP part is 8 fixed bytes and addresses of 6 +
   4 + 6 + 4, so with the Ethernet header it ends at 14 + 8 + 20 = 42, the frame's whole size. The
   ARP data pointer is therefore one past the last byte: it may be compared but not read. */
static int arpFrameFromBytes(void) {
    char text[DUZAVIV_ADDRESS_TEXT_CAPACITY];
    duzAvivPacket* packet = duzAvivPacketCreateFromBytes(kARPRequest, sizeof kARPRequest);
    int ok = 1;
    EXPECT(packet != NULL, GetLastError());
    /* The packet must hold a copy. If it pointed at the caller's array, a write through GetData
       would reach constant data. */
    if (duzAvivPacketGetData(packet) == kARPRequest) ok = fail("the packet shares the caller's bytes", 0);
    else if (duzAvivPacketGetEthType(packet) != kEthTypeARP) ok = fail("EtherType", duzAvivPacketGetEthType(packet));
    else if (duzAvivPacketGetARPHardwareType(packet) != 1) ok = fail("hardware", duzAvivPacketGetARPHardwareType(packet));
    else if (duzAvivPacketGetARPProtocolType(packet) != kEthTypeIPv4) ok = fail("protocol type", 0);
    else if (duzAvivPacketGetARPOpcode(packet) != 1) ok = fail("opcode", duzAvivPacketGetARPOpcode(packet));
    else if (!duzAvivPacketGetARPSrcHardAddress(packet, text, sizeof text) || strcmp(text, kSourceMAC) != 0)
        ok = fail(text, 0);
    else if (!duzAvivPacketGetARPDstHardAddress(packet, text, sizeof text) || strcmp(text, "00:00:00:00:00:00") != 0)
        ok = fail(text, 0);
    else if (!duzAvivPacketGetARPSrcProtAddress(packet, text, sizeof text) || strcmp(text, kSourceIPv4) != 0)
        ok = fail(text, 0);
    else if (!duzAvivPacketGetARPDstProtAddress(packet, text, sizeof text) || strcmp(text, kDestIPv4) != 0)
        ok = fail(text, 0);
    else if (duzAvivPacketGetARPData(packet) != duzAvivPacketGetData(packet) + sizeof kARPRequest)
        ok = fail("ARP data after the four addresses", 0);
    duzAvivPacketDestroy(packet);
    return ok;
}

/* Formatting gives upper-case digits, while parsing has to take lower-case ones too, which is why
   the second text is written in lower case. */
static int macTextBothWays(void) {
    char text[DUZAVIV_ADDRESS_TEXT_CAPACITY];
    unsigned char address[6] = {0};
    EXPECT(duzAvivArrayToMAC(kDestMACBytes, text, sizeof text) == 1, GetLastError());
    EXPECT(strcmp(text, kDestMAC) == 0, 0);
    EXPECT(duzAvivMACToArray("00:1b:21:3a:4f:5c", address) == 1, GetLastError());
    EXPECT(address[0] == 0x00 && address[1] == 0x1B && address[5] == 0x5C, address[5]);
    return 1;
}

/* The capacity counts the terminating zero. The MAC text has 17 characters, so a capacity of 17
   must be refused and 18 must do. */
static int textThatDoesNotFit(void) {
    char text[DUZAVIV_ADDRESS_TEXT_CAPACITY];
    duzAvivPacket* packet = echoRequest();
    int result;
    EXPECT(packet != NULL, GetLastError());
    /* The filler shows whether a refused call wrote anything: the first character must still be
       'x' afterwards. */
    memset(text, 'x', sizeof text);
    /* With a value planted here, the error compared below can only match if it was set after this
       point. */
    SetLastError(kPoison);
    result = duzAvivPacketGetSourceAddress(packet, text, strlen(kSourceMAC));
    if (result != 0 || GetLastError() != kErrorInsufficientBuffer || text[0] != 'x') {
        duzAvivPacketDestroy(packet);
        return fail("a text one byte short", GetLastError());
    }
    result = duzAvivPacketGetSourceAddress(packet, text, strlen(kSourceMAC) + 1);
    duzAvivPacketDestroy(packet);
    EXPECT(result == 1 && strcmp(text, kSourceMAC) == 0, GetLastError());
    return 1;
}

/* A frame of 10 bytes ends before the EtherType at offset 12 and inside the source MAC at 6 to 11.
   The getters must answer with neutral values instead of reading past the end: 0, an empty text,
   255 and NULL. */
static int missingHeadersReadNeutral(void) {
    static const unsigned char shortFrame[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    /* Starts with a text of its own, so the empty string expected below proves that the getter
       wrote its result. The call still has to report success. */
    char text[DUZAVIV_ADDRESS_TEXT_CAPACITY] = "unwritten";
    duzAvivPacket* packet = duzAvivPacketCreateFromBytes(shortFrame, sizeof shortFrame);
    int ok = 1;
    EXPECT(packet != NULL, GetLastError());
    if (duzAvivPacketGetEthType(packet) != 0) ok = fail("EtherType", duzAvivPacketGetEthType(packet));
    else if (!duzAvivPacketGetSourceAddress(packet, text, sizeof text) || text[0] != 0) ok = fail(text, 0);
    else if (duzAvivPacketGetICMPType(packet) != kICMPTypeAbsent) ok = fail("ICMP type", duzAvivPacketGetICMPType(packet));
    else if (duzAvivPacketGetIPv4Data(packet) != NULL) ok = fail("IPv4 data", 0);
    duzAvivPacketDestroy(packet);
    return ok;
}

/* Each call returns 0 or NULL, which for a size could also be a valid answer, so the error code
   has to be checked with it. The poison is planted again before each call, because the code left
   by the previous one is the same 6 and would let a call pass that set nothing. */
static int nullHandlesAreRefused(void) {
    char text[DUZAVIV_ADDRESS_TEXT_CAPACITY];
    SetLastError(kPoison);
    EXPECT(duzAvivPacketGetSize(NULL) == 0 && GetLastError() == kErrorInvalidHandle, GetLastError());
    SetLastError(kPoison);
    EXPECT(duzAvivPacketGetIPv4SrcAddr(NULL, text, sizeof text) == 0 && GetLastError() == kErrorInvalidHandle,
           GetLastError());
    SetLastError(kPoison);
    EXPECT(duzAvivDriverBindToDevice(NULL, "eth0") == 0 && GetLastError() == kErrorInvalidHandle, GetLastError());
    SetLastError(kPoison);
    EXPECT(duzAvivDriverReadPacket(NULL, NULL, 1) == 0 && GetLastError() == kErrorInvalidHandle, GetLastError());
    SetLastError(kPoison);
    EXPECT(duzAvivPingCreate(NULL) == NULL && GetLastError() == kErrorInvalidHandle, GetLastError());
    SetLastError(kPoison);
    EXPECT(duzAvivPingSend(NULL, kSourceMAC, kDestMAC, kSourceIPv4, kDestIPv4, 1) == 0 &&
               GetLastError() == kErrorInvalidHandle,
           GetLastError());
    return 1;
}

/* The later steps run only while ok is still 1, so the first failure keeps its reason and is not
   overwritten by the next one. */
static int nullArgumentsAreRefused(void) {
    duzAvivPacket* packet = duzAvivPacketCreate(0);
    int ok = 1;
    EXPECT(packet != NULL, GetLastError());
    SetLastError(kPoison);
    if (duzAvivPacketCreateEthFrame(packet, NULL, kDestMAC, kEthTypeIPv4, kPayload, sizeof kPayload) != 0 ||
        GetLastError() != kErrorInvalidParameter)
        ok = fail("a null source MAC", GetLastError());
    SetLastError(kPoison);
    /* A null pointer with a nonzero length is refused with an error; the 4 bytes it promises must
       not be read. */
    if (ok && (duzAvivPacketCreateFromBytes(NULL, 4) != NULL || GetLastError() != kErrorInvalidParameter))
        ok = fail("null bytes", GetLastError());
    SetLastError(kPoison);
    if (ok && (duzAvivPacketAssign(packet, NULL) != 0 || GetLastError() != kErrorInvalidParameter))
        ok = fail("assigning from null", GetLastError());
    duzAvivPacketDestroy(packet);
    return ok;
}

/* Writes into the copy and looks at the original, then assigns the copy to a third packet.
   Differing data pointers together with equal contents show that each packet has bytes of its own. */
static int copiesOwnTheirBytes(void) {
    duzAvivPacket* original = echoRequest();
    duzAvivPacket* copy;
    /* Created with size 4, far from the 51 bytes of the echo request, so the assignment has to
       take over the size as well as the contents. */
    duzAvivPacket* assigned = duzAvivPacketCreate(4);
    int ok = 1;
    EXPECT(original != NULL && assigned != NULL, GetLastError());
    copy = duzAvivPacketCopy(original);
    if (copy == NULL) {
        ok = fail("copy", GetLastError());
    } else {
        /* 0x42 differs from the original's first byte 0x0A, so a shared buffer would show up in
           the next comparison. */
        duzAvivPacketGetData(copy)[0] = 0x42;
        if (duzAvivPacketGetData(original)[0] != kDestMACBytes[0]) ok = fail("the original changed", 0);
        else if (!duzAvivPacketAssign(assigned, copy)) ok = fail("assign", GetLastError());
        else if (duzAvivPacketGetSize(assigned) != duzAvivPacketGetSize(original)) ok = fail("assigned size", 0);
        else if (duzAvivPacketGetData(assigned)[0] != 0x42 || duzAvivPacketGetData(assigned) == duzAvivPacketGetData(copy))
            ok = fail("assigned bytes", 0);
        duzAvivPacketDestroy(copy);
    }
    duzAvivPacketDestroy(original);
    duzAvivPacketDestroy(assigned);
    return ok;
}

/* Asks for 0xF0000000 bytes, about 3.75 GiB, under an address space limit of 1 GiB, and expects a
   null packet with the error for lack of memory rather than a crash. */
static int exhaustedMemoryIsReported(void) {
    duzAvivPacket* packet;
    uint32_t error;
#if !defined(_WIN32)
    /* A 64-bit process would get the memory; a limit on the address space makes it run out as a 32-bit one does. */
    struct rlimit original;
    struct rlimit limited;
    EXPECT(getrlimit(RLIMIT_AS, &original) == 0, 0);
    /* Only the soft limit is lowered and the hard one is kept, which lets an ordinary process
       raise it again afterwards. The cast comes before the shift so that the shift is done in the
       limit's own type. */
    limited = original;
    limited.rlim_cur = (rlim_t)1 << 30;
    EXPECT(setrlimit(RLIMIT_AS, &limited) == 0, 0);
#endif
    SetLastError(kPoison);
    packet = duzAvivPacketCreate(0xF0000000u);
    /* Saved at once, before the calls below have a chance to change the last error. */
    error = GetLastError();
#if !defined(_WIN32)
    /* The limit is lifted before any EXPECT can return; otherwise the rest of the process would go
       on with only 1 GiB. */
    setrlimit(RLIMIT_AS, &original);
#endif
    /* A packet that was created against expectation is released first, since the next line leaves
       the function. */
    if (packet != NULL) duzAvivPacketDestroy(packet);
    EXPECT(packet == NULL, 0);
    EXPECT(error == kErrorNotEnoughMemory, error);
    return 1;
}

/* A check returns 1 when it passed, or 0 after it has stored its reason through fail(). */
struct Row {
    const char* name;
    int (*check)(void);
};

static const struct Row kCodecRows[] = {
    {"EchoRequestReadsBack", echoRequestReadsBack},
    {"TcpChecksumJudgesTheBytes", tcpChecksumJudgesTheBytes},
    {"UdpPortsRead", udpPortsRead},
    {"ArpFrameFromBytes", arpFrameFromBytes},
    {"MacTextBothWays", macTextBothWays},
    {"TextThatDoesNotFit", textThatDoesNotFit},
    {"MissingHeadersReadNeutral", missingHeadersReadNeutral},
    {"NullHandlesAreRefused", nullHandlesAreRefused},
    {"NullArgumentsAreRefused", nullArgumentsAreRefused},
    {"CopiesOwnTheirBytes", copiesOwnTheirBytes},
    {"ExhaustedMemoryIsReported", exhaustedMemoryIsReported},
};

/* Runs the rows in table order and goes on after a failure, so one run reports each broken row.
   The result is 0 when the rows passed and 1 otherwise, which main returns as the exit code. */
static int runRows(const struct Row* rows, size_t count) {
    size_t i;
    int failed = 0;
    for (i = 0; i < count; ++i) {
        /* Cleared for each row, so a reason left by an earlier one is never printed under the
           wrong name. */
        failure = "";
        if (rows[i].check()) {
            printf("%s: ok\n", rows[i].name);
        } else {
            printf("%s: FAILED: %s\n", rows[i].name, failure);
            failed = 1;
        }
    }
    fflush(stdout);
    return failed;
}

/* Passes when the driver cannot be opened. The last error is cleared before the call and read
   straight after it, so a nonzero value comes from the open itself. */
static int openFails(void) {
    duzAvivDriver* driver;
    uint32_t error;
    SetLastError(0);
    driver = duzAvivDriverOpen(0, 0, 1);
    error = GetLastError();
    if (driver != NULL) {
        duzAvivDriverDestroy(driver);
        return fail("the open succeeded", 0);
    }
    EXPECT(error != 0, error);
    printf("the open failed with error %lu (0x%08lX)\n", (unsigned long)error, (unsigned long)error);
    return 1;
}

/* A bind to an unknown adapter has to fail with a reason and leave the driver unbound but still
   usable: the close must succeed after it. Destroying the handle is a separate step that runs on
   either outcome. */
static int openBindClose(void) {
    duzAvivDriver* driver = duzAvivDriverOpen(0, 0, 1);
    /* Listed character by character, which works for whatever integer type duzAvivWideChar is; a
       wide string literal would tie the array to wchar_t. The final 0 ends the name. */
    static const duzAvivWideChar noSuchAdapter[] = {'n', 'o', '-', 's', 'u', 'c', 'h', 0};
    int ok = 1;
    EXPECT(driver != NULL, GetLastError());
    SetLastError(0);
    if (!duzAvivDriverIsInstalled(driver)) ok = fail("IsInstalled", 0);
    else if (!duzAvivDriverUseTimeouts(driver)) ok = fail("UseTimeouts", 0);
    else if (duzAvivDriverBindToDeviceW(driver, noSuchAdapter) != 0) ok = fail("bound to no adapter", 0);
    else if (GetLastError() == 0) ok = fail("a failed bind without a reason", 0);
    else if (duzAvivDriverIsBound(driver)) ok = fail("IsBound", 1);
    else if (!duzAvivDriverClose(driver)) ok = fail("Close", GetLastError());
    duzAvivDriverDestroy(driver);
    return ok;
}

/* argv holds the adapter, source MAC, destination MAC, source IPv4 and destination IPv4, in that
   order. The driver is bound before the EtherType is set, and the reply must carry the same 9
   bytes that were sent. The round trip is divided by 1000 to print microseconds, so 250000 appears
   as 250. CallersOnTheWireTest searches the output for "reply from " and the address, so that
   wording has to stay. */
static int ping(char** argv) {
    const char* adapter = argv[0];
    duzAvivDriver* driver = duzAvivDriverOpen(0, 0, 1);
    duzAvivPing* exchange;
    int ok = 1;
    EXPECT(driver != NULL, GetLastError());
    exchange = duzAvivPingCreate(driver);
    if (exchange == NULL) ok = fail("PingCreate", GetLastError());
    else if (!duzAvivDriverBindToDevice(driver, adapter)) ok = fail("BindToDevice", GetLastError());
    else if (!duzAvivDriverSetEthType(driver, kEthTypeIPv4)) ok = fail("SetEthType", GetLastError());
    else if (!duzAvivPingSendPayload(exchange, argv[1], argv[2], argv[3], argv[4], kPayload, sizeof kPayload,
                                     kPingTimeoutMs))
        ok = fail("Send", GetLastError());
    else if (!duzAvivPingReceivedResponse(exchange)) ok = fail("no reply", 0);
    else if (duzAvivPingReceivedDataSize(exchange) != sizeof kPayload ||
             memcmp(duzAvivPingReceivedData(exchange), kPayload, sizeof kPayload) != 0)
        ok = fail("the reply's data", duzAvivPingReceivedDataSize(exchange));
    else if (duzAvivPingReceivedRoundTrip(exchange) == 0) ok = fail("round trip", 0);
    else
        printf("ok reply from %s: %u bytes ttl=%u time=%lu us\n", argv[4], duzAvivPingReceivedDataSize(exchange),
               duzAvivPingReceivedTimeToLive(exchange),
               (unsigned long)(duzAvivPingReceivedRoundTrip(exchange) / 1000));
    /* The exchange was created on this driver, so it is destroyed before the driver is closed. */
    duzAvivPingDestroy(exchange);
    /* Closing is checked only after a success, so its error cannot replace the reason of an
       earlier failure. */
    if (ok && !duzAvivDriverClose(driver)) ok = fail("Close", GetLastError());
    duzAvivDriverDestroy(driver);
    return ok;
}

/* Offsets into an Ethernet frame whose IPv4 header has no options: the protocol is at 14 + 9 = 23,
   the ICMP type at 14 + 20 = 34 and the identifier at 34 + 4 = 38. 258 is the Win32 code
   WAIT_TIMEOUT. */
enum {
    kEthTypeOffset = 12,
    kProtocolOffset = 23,
    kICMPTypeOffset = 34,
    kICMPIdentifierOffset = 38,
    kBulkIdentifier = 0x4242,
    kBulkFrames = 8,
    kBulkBufferSize = 4096,
    kRejectedWaitMs = 500,
    kWaitTimeout = 258,
    kBPFReturnConstant = 0x06
};

/* Recognises this program's own echo frames among other traffic by the identifier 0x4242; the type
   tells request from reply. The length test stands first and requires at least 40 bytes, so the
   last byte read, at offset 39, lies within the frame. */
static int isEcho(const unsigned char* frame, uint32_t length, unsigned char type) {
    return length > kICMPIdentifierOffset + 1 && frame[kEthTypeOffset] == 0x08 && frame[kEthTypeOffset + 1] == 0x00 &&
           frame[kProtocolOffset] == kProtocolICMP && frame[kICMPTypeOffset] == type &&
           (frame[kICMPIdentifierOffset] << 8 | frame[kICMPIdentifierOffset + 1]) == kBulkIdentifier;
}

static int isEchoReply(const unsigned char* frame, uint32_t length) { return isEcho(frame, length, kEchoReply); }

/* addresses holds the source MAC, destination MAC, source IPv4 and destination IPv4. It succeeds
   only when the request could be built and the write reports the whole frame's size; a failed
   build skips the write. */
static int sendEcho(duzAvivDriver* driver, char** addresses, unsigned short sequence) {
    duzAvivPacket* request = duzAvivPacketCreate(0);
    int sent;
    if (request == NULL) return 0;
    sent = duzAvivPacketCreateICMPEchoRequest(request, addresses[0], addresses[1], addresses[2], addresses[3],
                                              kBulkIdentifier, sequence, kPayload, sizeof kPayload) &&
           duzAvivDriverWritePacket(driver, request, 0) == duzAvivPacketGetSize(request);
    duzAvivPacketDestroy(request);
    return sent;
}

/* The reply read with ReadPackets, the counts, then a filter program that rejects every frame. */
static int bulkExchange(duzAvivDriver* driver, char** addresses) {
    static unsigned char buffer[kBulkBufferSize];
    duzAvivReceivedFrame frames[kBulkFrames];
    /* A program of one instruction that returns the constant 0. In classic BPF the returned value
       is the number of bytes to keep, so 0 drops the frame. */
    const duzAvivFilterInstruction rejectAll = {kBPFReturnConstant, 0, 0, 0};
    uint64_t sentAt;
    uint64_t received = 0;
    uint64_t dropped = 0;
    unsigned int count;
    unsigned int i;
    int replied = 0;
    EXPECT(sendEcho(driver, addresses, 1), GetLastError());
    /* Fetched before another write replaces it, as the arrival times below are measured against
       it. */
    sentAt = duzAvivDriverLastWriteTime(driver);
    EXPECT(sentAt != 0, 0);
    count = duzAvivDriverReadPackets(driver, buffer, sizeof buffer, frames, kBulkFrames, kPingTimeoutMs);
    EXPECT(count > 0, GetLastError());
    /* The batch may hold other frames besides the reply, so the whole of it is searched. Each
       descriptor is checked to lie inside the buffer before its bytes are looked at. */
    for (i = 0; i < count; ++i) {
        EXPECT(frames[i].offset + frames[i].length <= sizeof buffer, frames[i].offset);
        EXPECT(frames[i].arrivalTime >= sentAt, i);
        if (isEchoReply(buffer + frames[i].offset, frames[i].length)) replied = 1;
    }
    EXPECT(replied, count);
    /* The driver's last arrival time belongs to the final frame of the batch, not to the reply. */
    EXPECT(frames[count - 1].arrivalTime == duzAvivDriverLastReadArrivalTime(driver), count);
    EXPECT(duzAvivDriverGetStatistics(driver, &received, &dropped), GetLastError());
    /* At least count and not exactly count, since the driver may have received frames that this
       batch did not return. */
    EXPECT(received >= count, (unsigned long)received);

    EXPECT(duzAvivDriverSetFilterProgram(driver, &rejectAll, 1), GetLastError());
    /* The peer still answers this request, but the filter must keep the reply away. The read
       therefore waits its full 500 ms and returns no frames with the timeout code; the poison
       shows that the code is set by the calls after it. */
    EXPECT(sendEcho(driver, addresses, 2), GetLastError());
    SetLastError(kPoison);
    count = duzAvivDriverReadPackets(driver, buffer, sizeof buffer, frames, kBulkFrames, kRejectedWaitMs);
    EXPECT(count == 0 && GetLastError() == kWaitTimeout, count);
    /* A null program of length 0 takes the filter off again. Without this the reads that follow
       would run into their timeouts. */
    EXPECT(duzAvivDriverSetFilterProgram(driver, NULL, 0), GetLastError());

    /* Kernel write times: the stamp of a request is told as the kernel's, and its reply came after it. */
    EXPECT(duzAvivDriverSetKernelWriteTimes(driver, 1), GetLastError());
    EXPECT(sendEcho(driver, addresses, 3), GetLastError());
    EXPECT(duzAvivDriverLastWriteTimeIsKernelStamp(driver) == 1, 0);
    sentAt = duzAvivDriverLastWriteTime(driver);
    count = duzAvivDriverReadPackets(driver, buffer, sizeof buffer, frames, kBulkFrames, kPingTimeoutMs);
    EXPECT(count > 0, GetLastError());
    EXPECT(frames[count - 1].arrivalTime >= sentAt, count);
    /* With the setting off, the next write must no longer be reported as stamped by the kernel,
       which shows that the answer follows the latest write. */
    EXPECT(duzAvivDriverSetKernelWriteTimes(driver, 0), GetLastError());
    EXPECT(sendEcho(driver, addresses, 4), GetLastError());
    EXPECT(duzAvivDriverLastWriteTimeIsKernelStamp(driver) == 0, 0);
    count = duzAvivDriverReadPackets(driver, buffer, sizeof buffer, frames, kBulkFrames, kPingTimeoutMs);
    EXPECT(count > 0, GetLastError());
    return 1;
}

/* Two requests in one bulk write: both go, and the peer's stack answers each by its sequence number. */
static int bulkWrite(duzAvivDriver* driver, char** addresses) {
    static unsigned char buffer[kBulkBufferSize];
    duzAvivReceivedFrame frames[kBulkFrames];
    duzAvivPacket* requests[2];
    duzAvivFrameToWrite run[2];
    unsigned int sent;
    unsigned int reads;
    unsigned int i;
    int answered[2] = {0, 0};
    int made;
    /* The requests carry sequence numbers 10 and 11. Each run entry points into its packet's own
       bytes, so the packets have to live until the bulk write has returned. */
    for (i = 0; i < 2; ++i) {
        requests[i] = duzAvivPacketCreate(0);
        EXPECT(requests[i] != NULL, GetLastError());
        made = duzAvivPacketCreateICMPEchoRequest(requests[i], addresses[0], addresses[1], addresses[2], addresses[3],
                                                  kBulkIdentifier, (unsigned short)(10 + i), kPayload, sizeof kPayload);
        EXPECT(made, GetLastError());
        run[i].data = duzAvivPacketGetData(requests[i]);
        run[i].length = duzAvivPacketGetSize(requests[i]);
    }
    sent = duzAvivDriverWritePackets(driver, run, 2);
    for (i = 0; i < 2; ++i) duzAvivPacketDestroy(requests[i]);
    EXPECT(sent == 2, GetLastError());
    SetLastError(kPoison);
    /* A count of 1 without an array is refused as an invalid parameter, and nothing is counted as
       sent. The variable is reused, as the real write has been checked above. */
    sent = duzAvivDriverWritePackets(driver, NULL, 1);
    EXPECT(sent == 0 && GetLastError() == kErrorInvalidParameter, GetLastError());
    /* The two replies may arrive in one batch or in separate ones. The loop ends as soon as both
       are seen and gives up after 8 reads, so unrelated traffic cannot keep it going; a read that
       returns nothing fails at once. */
    for (reads = 0; reads < kBulkFrames && !(answered[0] && answered[1]); ++reads) {
        const unsigned int count =
            duzAvivDriverReadPackets(driver, buffer, sizeof buffer, frames, kBulkFrames, kPingTimeoutMs);
        EXPECT(count > 0, GetLastError());
        for (i = 0; i < count; ++i) {
            const unsigned char* frame = buffer + frames[i].offset;
            if (isEchoReply(frame, frames[i].length)) {
                /* The sequence number follows the identifier, at offsets 40 and 41, high byte
                   first: 00 0A is 10 and marks answered[0]. Late replies to the requests 1 to 4 of
                   bulkExchange are passed over. */
                const unsigned int sequence = frame[kICMPIdentifierOffset + 2] << 8 | frame[kICMPIdentifierOffset + 3];
                if (sequence == 10 || sequence == 11) answered[sequence - 10] = 1;
            }
        }
    }
    EXPECT(answered[0] && answered[1], reads);
    return 1;
}

/* With outgoing frames on, a request another connection writes is read as outbound and the peer's reply as
   inbound; the reserved field is 0. */
static int bulkDirections(duzAvivDriver* driver, const char* adapter, char** addresses) {
    static unsigned char buffer[kBulkBufferSize];
    duzAvivReceivedFrameEx frames[kBulkFrames];
    /* A second connection sends the request, so that the first one sees it as a frame written by
       somebody else. */
    duzAvivDriver* writer = duzAvivDriverOpen(0, 0, 1);
    unsigned int count = 0;
    unsigned int reads;
    unsigned int i;
    int requestOutbound = 0;
    int replyInbound = 0;
    int wrong = 0;
    EXPECT(writer != NULL, GetLastError());
    if (!duzAvivDriverBindToDevice(writer, adapter)) {
        duzAvivDriverDestroy(writer);
        return fail("BindToDevice of the writer", GetLastError());
    }
    /* Switched on before the request is sent, since the request itself has to be among the frames
       read. */
    EXPECT(duzAvivDriverSetOutgoingFrames(driver, 1), GetLastError());
    /* The result is kept in a flag so that the writer is destroyed before EXPECT can leave the
       function. */
    if (!sendEcho(writer, addresses, 3)) wrong = 1;
    duzAvivDriverDestroy(writer);
    EXPECT(!wrong, GetLastError());
    for (reads = 0; reads < kBulkFrames && !(requestOutbound && replyInbound); ++reads) {
        /* Filled with nonzero bytes before each read, so a reserved field of 0 proves that the
           call wrote it and did not just leave the memory as it was. */
        memset(frames, 0x55, sizeof frames);
        count = duzAvivDriverReadPacketsEx(driver, buffer, sizeof buffer, frames, kBulkFrames, kPingTimeoutMs);
        EXPECT(count > 0, GetLastError());
        for (i = 0; i < count; ++i) {
            const unsigned char* frame = buffer + frames[i].offset;
            EXPECT(frames[i].offset + frames[i].length <= sizeof buffer, frames[i].offset);
            EXPECT(frames[i].reserved == 0, frames[i].reserved);
            /* The direction is judged only for frames with this program's identifier; other
               traffic is passed over, though its offset and reserved field are still checked. */
            if (isEcho(frame, frames[i].length, kEchoRequest)) {
                EXPECT(frames[i].direction == DUZAVIV_FRAME_OUTBOUND, frames[i].direction);
                requestOutbound = 1;
            } else if (isEchoReply(frame, frames[i].length)) {
                EXPECT(frames[i].direction == DUZAVIV_FRAME_INBOUND, frames[i].direction);
                replyInbound = 1;
            }
        }
    }
    EXPECT(requestOutbound && replyInbound, reads);
    /* Both flags start at 0, so the loop has run at least once and count is that of its last read,
       which was checked to be above 0. The index count - 1 therefore cannot wrap. */
    EXPECT(frames[count - 1].arrivalTime == duzAvivDriverLastReadArrivalTime(driver), count);
    EXPECT(duzAvivDriverSetOutgoingFrames(driver, 0), GetLastError());
    return 1;
}

enum { kMostAdapters = 16 };

/* The ends of a name, compared without case: "\\DEVICE\\veth0" ends with "veth0". */
static int endsWithNoCase(const char* text, const char* end) {
    const size_t textLength = strlen(text);
    const size_t endLength = strlen(end);
    size_t i;
    /* Guards the subtraction below: with a longer end, textLength - endLength would wrap to a huge
       index. An empty end matches any text. */
    if (endLength > textLength) return 0;
    for (i = 0; i < endLength; ++i) {
        const char a = text[textLength - endLength + i];
        const char b = end[i];
        /* Only the letters a to z are raised to upper case, by arithmetic on the characters and so
           independent of the locale: 'v' becomes 'V', while digits and colons compare as they are. */
        if ((a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a) != (b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b)) return 0;
    }
    return 1;
}

/* The bound adapter's own MAC is the one given, the list holds the adapter up, and promiscuous mode goes on and off. */
static int adapterSide(duzAvivDriver* driver, const char* adapter, const char* ownMAC) {
    duzAvivAdapter adapters[kMostAdapters];
    unsigned char address[6];
    char text[DUZAVIV_ADDRESS_TEXT_CAPACITY];
    unsigned int count = 0;
    unsigned int counted = 0;
    unsigned int i;
    int listed = 0;
    EXPECT(duzAvivDriverGetAdapterAddress(driver, address), GetLastError());
    EXPECT(duzAvivArrayToMAC(address, text, sizeof text), GetLastError());
    /* An ending that matches plus an equal length makes this a comparison of the whole text
       without case, so the MAC may be given in lower case. */
    EXPECT(endsWithNoCase(text, ownMAC) && strlen(text) == strlen(ownMAC), 0);
    /* Called without an array, the query gives the number of adapters, which the second call must
       confirm. */
    EXPECT(duzAvivDriverQueryAdapters(driver, NULL, 0, &counted), GetLastError());
    EXPECT(duzAvivDriverQueryAdapters(driver, adapters, kMostAdapters, &count), GetLastError());
    EXPECT(count == counted && count > 0, count);
    /* The count is not limited by the room given, as the query with capacity 0 shows, so the
       second bound keeps the loop inside the array of 16. */
    for (i = 0; i < count && i < kMostAdapters; ++i) {
        if (!endsWithNoCase(adapters[i].deviceName, adapter)) continue;
        EXPECT((adapters[i].flags & (DUZAVIV_ADAPTER_STATE_KNOWN | DUZAVIV_ADAPTER_UP)) ==
                   (DUZAVIV_ADAPTER_STATE_KNOWN | DUZAVIV_ADAPTER_UP),
               adapters[i].flags);
        listed = 1;
    }
    EXPECT(listed, count);
    EXPECT(duzAvivDriverSetPromiscuous(driver, 1), GetLastError());
    EXPECT(duzAvivDriverSetPromiscuous(driver, 0), GetLastError());
    return 1;
}

/* Only the adapter and the destination: the adapter's own IPv4 address is SRCIP, the next hop towards DSTIP is
   DSTIP itself with DSTMAC, and an exchange from the destination alone gets the reply. */
static int pingTo(char** argv) {
    const char* adapter = argv[0];
    duzAvivDriver* driver = duzAvivDriverOpen(0, 0, 1);
    /* Null from the start, because the chain below can fail before the exchange is created and the
       destroy at the end is reached either way. */
    duzAvivPing* exchange = NULL;
    char text[DUZAVIV_ADDRESS_TEXT_CAPACITY];
    char nextHop[DUZAVIV_ADDRESS_TEXT_CAPACITY];
    unsigned char mac[6];
    unsigned int prefixLength = 0;
    int ok = 1;
    EXPECT(driver != NULL, GetLastError());
    if (!duzAvivDriverBindToDevice(driver, adapter)) ok = fail("BindToDevice", GetLastError());
    else if (!duzAvivDriverSetEthType(driver, kEthTypeIPv4)) ok = fail("SetEthType", GetLastError());
    else if (!duzAvivDriverGetAdapterIPv4Address(driver, text, sizeof text, &prefixLength))
        ok = fail("GetAdapterIPv4Address", GetLastError());
    else if (strcmp(text, argv[3]) != 0 || prefixLength == 0 || prefixLength > 32) ok = fail("the address", prefixLength);
    else if (duzAvivDriverGetAdapterIPv4Address(driver, text, 3, NULL))
        ok = fail("an address text into too little room", 0);
    else if (!duzAvivDriverResolveNextHop(driver, argv[4], NULL, kPingTimeoutMs, mac, nextHop, sizeof nextHop))
        ok = fail("ResolveNextHop", GetLastError());
    else if (!duzAvivArrayToMAC(mac, text, sizeof text) || !endsWithNoCase(text, argv[2]) ||
             strcmp(nextHop, argv[4]) != 0)
        ok = fail("the next hop", 0);
    else if ((exchange = duzAvivPingCreate(driver)) == NULL) ok = fail("PingCreate", GetLastError());
    else if (!duzAvivPingSendTo(exchange, argv[4], "", kPingTimeoutMs)) ok = fail("SendTo", GetLastError());
    else if (!duzAvivPingReceivedResponse(exchange)) ok = fail("no reply", 0);
    else
        printf("ok reply by address from %s: ttl=%u\n", argv[4], duzAvivPingReceivedTimeToLive(exchange));
    duzAvivPingDestroy(exchange);
    if (ok && !duzAvivDriverClose(driver)) ok = fail("Close", GetLastError());
    duzAvivDriverDestroy(driver);
    return ok;
}

/* Runs the four parts on one driver, each of them only if the one before passed. They have stored
   their own reason when they return 0, so the chain sets ok without calling fail() again. argv + 1
   skips the adapter and leaves the four addresses that sendEcho expects. The success line is
   searched for by CallersOnTheWireTest. */
static int bulk(char** argv) {
    duzAvivDriver* driver = duzAvivDriverOpen(0, 0, 1);
    int ok = 1;
    EXPECT(driver != NULL, GetLastError());
    if (!duzAvivDriverBindToDevice(driver, argv[0])) ok = fail("BindToDevice", GetLastError());
    else if (!duzAvivDriverSetEthType(driver, kEthTypeIPv4)) ok = fail("SetEthType", GetLastError());
    else if (!adapterSide(driver, argv[0], argv[1])) ok = 0;
    else if (!bulkExchange(driver, argv + 1)) ok = 0;
    else if (!bulkWrite(driver, argv + 1)) ok = 0;
    else if (!bulkDirections(driver, argv[0], argv + 1)) ok = 0;
    else printf("ok bulk read of the reply from %s\n", argv[4]);
    if (ok && !duzAvivDriverClose(driver)) ok = fail("Close", GetLastError());
    duzAvivDriverDestroy(driver);
    return ok;
}

/* The exit code is 0 for success, 1 for a failed check and 2 for a wrong command line. */
int main(int argc, char** argv) {
    const struct Row openFailsRow[] = {{"OpenFailsWithAReason", openFails}};
    const struct Row openCloseRow[] = {{"OpenBindClose", openBindClose}};
    if (argc == 2 && strcmp(argv[1], "codec") == 0) return runRows(kCodecRows, sizeof kCodecRows / sizeof kCodecRows[0]);
    if (argc == 2 && strcmp(argv[1], "open-fails") == 0) return runRows(openFailsRow, 1);
    if (argc == 2 && strcmp(argv[1], "open-close") == 0) return runRows(openCloseRow, 1);
    /* Seven arguments are the program's name, the mode and five values, so argv + 2 puts the
       adapter at index 0 for the functions called. Those print their own success line, return 1
       when they passed, and leave the failure text to be printed here. */
    if (argc == 7 && (strcmp(argv[1], "ping") == 0 || strcmp(argv[1], "bulk") == 0 || strcmp(argv[1], "ping-to") == 0)) {
        const int isPing = strcmp(argv[1], "ping") == 0;
        const int isPingTo = strcmp(argv[1], "ping-to") == 0;
        failure = "";
        if (isPingTo ? pingTo(argv + 2) : isPing ? ping(argv + 2) : bulk(argv + 2)) return 0;
        printf("FAILED %s: %s\n", argv[1], failure);
        return 1;
    }
    fprintf(stderr, "usage: capi_program codec | open-fails | open-close | ping|bulk|ping-to ADAPTER SRCMAC DSTMAC SRCIP DSTIP\n");
    return 2;
}
