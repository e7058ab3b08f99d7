#include "duzAviv/CInterface.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "duzAviv/NdisDriver.h"
#include "duzAviv/NdisPing.h"
#include "duzAviv/Packet.h"
#include "duzAviv/Win32.h"

using duzAviv::NdisDriver;
using duzAviv::Packet;
using duzAviv::Ping;

// The handles are the objects themselves, each in a struct of its own so that no cast is needed.
struct duzAvivPacket {
    template <typename... Arguments>
    explicit duzAvivPacket(Arguments&&... arguments) : packet(std::forward<Arguments>(arguments)...) {}
    Packet packet;
};

struct duzAvivDriver {
    template <typename... Arguments>
    explicit duzAvivDriver(Arguments&&... arguments) : driver(std::forward<Arguments>(arguments)...) {}
    NdisDriver driver;
};

struct duzAvivPing {
    template <typename... Arguments>
    explicit duzAvivPing(Arguments&&... arguments) : ping(std::forward<Arguments>(arguments)...) {}
    Ping ping;
};

static_assert(DUZAVIV_FRAME_DIRECTION_UNKNOWN == static_cast<unsigned int>(duzAviv::FrameDirection::Unknown), "");
static_assert(DUZAVIV_FRAME_INBOUND == static_cast<unsigned int>(duzAviv::FrameDirection::Inbound), "");
static_assert(DUZAVIV_FRAME_OUTBOUND == static_cast<unsigned int>(duzAviv::FrameDirection::Outbound), "");
static_assert(sizeof(duzAvivFilterInstruction) == sizeof(duzAviv::FilterInstruction), "");
static_assert(offsetof(duzAvivFilterInstruction, code) == offsetof(duzAviv::FilterInstruction, code), "");
static_assert(offsetof(duzAvivFilterInstruction, jt) == offsetof(duzAviv::FilterInstruction, jt), "");
static_assert(offsetof(duzAvivFilterInstruction, jf) == offsetof(duzAviv::FilterInstruction, jf), "");
static_assert(offsetof(duzAvivFilterInstruction, k) == offsetof(duzAviv::FilterInstruction, k), "");

namespace {

#if !defined(ERROR_INTERNAL_ERROR)
constexpr DWORD ERROR_INTERNAL_ERROR = 1359;
#endif

// A null pointer where the caller owes text, a buffer or a result: reported as ERROR_INVALID_PARAMETER.
struct InvalidArgument {};

// Runs work with every exception caught: the result of work, or failed with the reason as the last error.
template <typename Result, typename Work>
Result guarded(Result failed, Work&& work) noexcept {
    try {
        return work();
    } catch (const InvalidArgument&) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
        SetLastError(ERROR_INTERNAL_ERROR);
    }
    return failed;
}

Packet& objectOf(duzAvivPacket* handle) { return handle->packet; }
const Packet& objectOf(const duzAvivPacket* handle) { return handle->packet; }
NdisDriver& objectOf(duzAvivDriver* handle) { return handle->driver; }
Ping& objectOf(duzAvivPing* handle) { return handle->ping; }
const Ping& objectOf(const duzAvivPing* handle) { return handle->ping; }

// work on the object behind handle, guarded; failed with ERROR_INVALID_HANDLE for a null handle.
template <typename Handle, typename Result, typename Work>
Result with(Handle* handle, Result failed, Work&& work) noexcept {
    if (handle == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return failed;
    }
    return guarded(failed, [&] { return work(objectOf(handle)); });
}

int truth(bool value) { return value ? 1 : 0; }

template <typename Pointer>
Pointer* required(Pointer* pointer) {
    if (pointer == nullptr) throw InvalidArgument();
    return pointer;
}

zol::String textOf(const char* utf8) { return zol::String(required(utf8)); }
zol::String textOf(const duzAvivWideChar* utf16) { return zol::String(required(utf16)); }

// The text and its NUL into the caller's room; 0 with ERROR_INSUFFICIENT_BUFFER when they do not fit.
int copyText(const zol::String& text, char* room, unsigned int capacity) {
    const zol::CString utf8 = text.getUTF8String();
    if (capacity <= utf8.length()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(required(room), utf8.c_str(), utf8.length() + 1);
    return 1;
}

template <typename Getter>
int packetText(const duzAvivPacket* packet, char* text, unsigned int capacity, Getter getter) {
    return with(packet, 0, [&](const Packet& p) { return copyText((p.*getter)(), text, capacity); });
}

// A bulk read into the caller's frame descriptions, each in the C layout convert gives it.
template <typename CFrame, typename Convert>
unsigned int readPacketsInto(duzAvivDriver* driver, unsigned char* buffer, unsigned int size, CFrame* frames,
                             unsigned int maxFrames, unsigned int timeout, Convert convert) {
    return with(driver, 0u, [&](NdisDriver& d) {
        if (maxFrames > 0) required(frames);
        // Not kept per thread: a thread's storage would outlive a DLL that its program unloads.
        std::vector<duzAviv::ReceivedFrame> described(maxFrames);
        const unsigned int count = d.ReadPackets(buffer, size, described.data(), maxFrames, timeout);
        for (unsigned int i = 0; i < count; ++i) frames[i] = convert(described[i]);
        return count;
    });
}

}  // namespace

extern "C" {

// Packet

DUZAVIV_C_FUNCTION(duzAvivPacket*) duzAvivPacketCreate(unsigned int bufferSize) {
    return guarded<duzAvivPacket*>(nullptr, [&] { return new duzAvivPacket(bufferSize); });
}

DUZAVIV_C_FUNCTION(duzAvivPacket*) duzAvivPacketCreateFromBytes(const unsigned char* bytes, unsigned int size) {
    return guarded<duzAvivPacket*>(nullptr, [&] {
        if (size > 0) required(bytes);
        return new duzAvivPacket(const_cast<unsigned char*>(bytes), size);
    });
}

DUZAVIV_C_FUNCTION(duzAvivPacket*) duzAvivPacketCopy(const duzAvivPacket* packet) {
    return with(packet, static_cast<duzAvivPacket*>(nullptr), [](const Packet& p) { return new duzAvivPacket(p); });
}

DUZAVIV_C_FUNCTION(int) duzAvivPacketAssign(duzAvivPacket* packet, const duzAvivPacket* from) {
    return with(packet, 0, [&](Packet& p) {
        p = objectOf(required(from));
        return 1;
    });
}

DUZAVIV_C_FUNCTION(void) duzAvivPacketDestroy(duzAvivPacket* packet) { delete packet; }

DUZAVIV_C_FUNCTION(unsigned char*) duzAvivPacketGetData(const duzAvivPacket* packet) {
    return with(packet, static_cast<unsigned char*>(nullptr), [](const Packet& p) { return p.getData(); });
}

DUZAVIV_C_FUNCTION(unsigned int) duzAvivPacketGetSize(const duzAvivPacket* packet) {
    return with(packet, 0u, [](const Packet& p) { return p.getSize(); });
}

DUZAVIV_C_FUNCTION(int) duzAvivPacketGetDestAddress(const duzAvivPacket* packet, char* text, unsigned int capacity) {
    return packetText(packet, text, capacity, &Packet::getDestAddressString);
}

DUZAVIV_C_FUNCTION(int) duzAvivPacketGetSourceAddress(const duzAvivPacket* packet, char* text, unsigned int capacity) {
    return packetText(packet, text, capacity, &Packet::getSourceAddressString);
}

DUZAVIV_C_FUNCTION(unsigned short) duzAvivPacketGetEthType(const duzAvivPacket* packet) {
    return with(packet, static_cast<unsigned short>(0), [](const Packet& p) { return p.getEthType(); });
}

DUZAVIV_C_FUNCTION(int) duzAvivPacketGetIPv4SrcAddr(const duzAvivPacket* packet, char* text, unsigned int capacity) {
    return packetText(packet, text, capacity, &Packet::getIPv4SrcAddr);
}

DUZAVIV_C_FUNCTION(int) duzAvivPacketGetIPv4DestAddr(const duzAvivPacket* packet, char* text, unsigned int capacity) {
    return packetText(packet, text, capacity, &Packet::getIPv4DestAddr);
}

DUZAVIV_C_FUNCTION(unsigned char) duzAvivPacketGetIPv4Protocol(const duzAvivPacket* packet) {
    return with(packet, static_cast<unsigned char>(0), [](const Packet& p) { return p.getIPv4Protocol(); });
}

DUZAVIV_C_FUNCTION(unsigned short) duzAvivPacketGetIPv4SrcPort(const duzAvivPacket* packet) {
    return with(packet, static_cast<unsigned short>(0), [](const Packet& p) { return p.getIPv4SrcPort(); });
}

DUZAVIV_C_FUNCTION(unsigned short) duzAvivPacketGetIPv4DestPort(const duzAvivPacket* packet) {
    return with(packet, static_cast<unsigned short>(0), [](const Packet& p) { return p.getIPv4DestPort(); });
}

DUZAVIV_C_FUNCTION(unsigned int) duzAvivPacketGetIPv4DataLength(const duzAvivPacket* packet) {
    return with(packet, 0u, [](const Packet& p) { return p.getIPv4DataLength(); });
}

DUZAVIV_C_FUNCTION(unsigned char*) duzAvivPacketGetIPv4Data(const duzAvivPacket* packet) {
    return with(packet, static_cast<unsigned char*>(nullptr), [](const Packet& p) { return p.getIPv4Data(); });
}

DUZAVIV_C_FUNCTION(unsigned char) duzAvivPacketGetIPv4TimeToLive(const duzAvivPacket* packet) {
    return with(packet, static_cast<unsigned char>(0), [](const Packet& p) { return p.getIPv4TimeToLive(); });
}

DUZAVIV_C_FUNCTION(int) duzAvivPacketSetIPv4TimeToLive(duzAvivPacket* packet, unsigned char timeToLive) {
    return with(packet, 0, [&](Packet& p) { return truth(p.setIPv4TimeToLive(timeToLive)); });
}

DUZAVIV_C_FUNCTION(int) duzAvivPacketSetIPv4Identification(duzAvivPacket* packet, unsigned short identification) {
    return with(packet, 0, [&](Packet& p) { return truth(p.setIPv4Identification(identification)); });
}

DUZAVIV_C_FUNCTION(unsigned char) duzAvivPacketGetICMPType(const duzAvivPacket* packet) {
    return with(packet, static_cast<unsigned char>(0), [](const Packet& p) { return p.getICMPType(); });
}

DUZAVIV_C_FUNCTION(unsigned char) duzAvivPacketGetICMPCode(const duzAvivPacket* packet) {
    return with(packet, static_cast<unsigned char>(0), [](const Packet& p) { return p.getICMPCode(); });
}

DUZAVIV_C_FUNCTION(unsigned short) duzAvivPacketGetICMPEchoIdentifier(const duzAvivPacket* packet) {
    return with(packet, static_cast<unsigned short>(0), [](const Packet& p) { return p.getICMPEchoIdentifier(); });
}

DUZAVIV_C_FUNCTION(unsigned short) duzAvivPacketGetICMPEchoSequenceNumber(const duzAvivPacket* packet) {
    return with(packet, static_cast<unsigned short>(0),
                [](const Packet& p) { return p.getICMPEchoSequenceNumber(); });
}

DUZAVIV_C_FUNCTION(unsigned short) duzAvivPacketGetARPHardwareType(const duzAvivPacket* packet) {
    return with(packet, static_cast<unsigned short>(0), [](const Packet& p) { return p.getARPHardwareType(); });
}

DUZAVIV_C_FUNCTION(unsigned short) duzAvivPacketGetARPProtocolType(const duzAvivPacket* packet) {
    return with(packet, static_cast<unsigned short>(0), [](const Packet& p) { return p.getARPProtocolType(); });
}

DUZAVIV_C_FUNCTION(unsigned short) duzAvivPacketGetARPOpcode(const duzAvivPacket* packet) {
    return with(packet, static_cast<unsigned short>(0), [](const Packet& p) { return p.getARPOpcode(); });
}

DUZAVIV_C_FUNCTION(int) duzAvivPacketGetARPSrcHardAddress(const duzAvivPacket* packet, char* text,
                                                         unsigned int capacity) {
    return packetText(packet, text, capacity, &Packet::getARPSrcHardAddress);
}

DUZAVIV_C_FUNCTION(int) duzAvivPacketGetARPDstHardAddress(const duzAvivPacket* packet, char* text,
                                                         unsigned int capacity) {
    return packetText(packet, text, capacity, &Packet::getARPDstHardAddress);
}

DUZAVIV_C_FUNCTION(int) duzAvivPacketGetARPSrcProtAddress(const duzAvivPacket* packet, char* text,
                                                         unsigned int capacity) {
    return packetText(packet, text, capacity, &Packet::getARPSrcProtAddress);
}

DUZAVIV_C_FUNCTION(int) duzAvivPacketGetARPDstProtAddress(const duzAvivPacket* packet, char* text,
                                                         unsigned int capacity) {
    return packetText(packet, text, capacity, &Packet::getARPDstProtAddress);
}

DUZAVIV_C_FUNCTION(unsigned char*) duzAvivPacketGetARPData(const duzAvivPacket* packet) {
    return with(packet, static_cast<unsigned char*>(nullptr), [](const Packet& p) { return p.getARPData(); });
}

DUZAVIV_C_FUNCTION(int) duzAvivPacketIsIPv4ChecksumValid(duzAvivPacket* packet) {
    return with(packet, 0, [](Packet& p) { return truth(p.isIPv4ChecksumValid()); });
}

DUZAVIV_C_FUNCTION(int) duzAvivPacketIsTCPChecksumValid(duzAvivPacket* packet) {
    return with(packet, 0, [](Packet& p) { return truth(p.isTCPChecksumValid()); });
}

DUZAVIV_C_FUNCTION(int) duzAvivPacketCreateEthFrame(duzAvivPacket* packet, const char* srcMAC, const char* dstMAC,
                                                   unsigned short ethType, const unsigned char* payload,
                                                   unsigned int payloadSize) {
    return with(packet, 0, [&](Packet& p) {
        return truth(p.CreateEthFrame(textOf(srcMAC), textOf(dstMAC), ethType, payload, payloadSize));
    });
}

DUZAVIV_C_FUNCTION(int) duzAvivPacketCreateICMPEchoRequest(duzAvivPacket* packet, const char* srcMAC,
                                                          const char* dstMAC, const char* srcIPv4,
                                                          const char* dstIPv4, unsigned short identifier,
                                                          unsigned short sequenceNumber,
                                                          const unsigned char* payload, unsigned int payloadSize) {
    return with(packet, 0, [&](Packet& p) {
        return truth(p.CreateICMPEchoRequest(textOf(srcMAC), textOf(dstMAC), textOf(srcIPv4), textOf(dstIPv4),
                                             identifier, sequenceNumber, payload, payloadSize));
    });
}

DUZAVIV_C_FUNCTION(int) duzAvivPacketCreateUDPPacket(duzAvivPacket* packet, const char* srcMAC, const char* dstMAC,
                                                    const char* srcIPv4, const char* dstIPv4, unsigned short srcPort,
                                                    unsigned short dstPort, const unsigned char* payload,
                                                    unsigned int payloadSize) {
    return with(packet, 0, [&](Packet& p) {
        return truth(p.CreateUDPPacket(textOf(srcMAC), textOf(dstMAC), textOf(srcIPv4), textOf(dstIPv4), srcPort,
                                       dstPort, payload, payloadSize));
    });
}

DUZAVIV_C_FUNCTION(int) duzAvivPacketCreateTCPPacket(duzAvivPacket* packet, const char* srcMAC, const char* dstMAC,
                                                    const char* srcIPv4, const char* dstIPv4, unsigned short srcPort,
                                                    unsigned short dstPort, const unsigned char* payload,
                                                    unsigned int payloadSize, unsigned int sequenceNumber,
                                                    unsigned int acknowledgmentNumber) {
    return with(packet, 0, [&](Packet& p) {
        return truth(p.CreateTCPPacket(textOf(srcMAC), textOf(dstMAC), textOf(srcIPv4), textOf(dstIPv4), srcPort,
                                       dstPort, payload, payloadSize, sequenceNumber, acknowledgmentNumber));
    });
}

DUZAVIV_C_FUNCTION(int) duzAvivArrayToMAC(const unsigned char* address, char* text, unsigned int capacity) {
    return guarded(0, [&] {
        return copyText(Packet::ArrayToMAC(const_cast<unsigned char*>(required(address))), text, capacity);
    });
}

DUZAVIV_C_FUNCTION(int) duzAvivMACToArray(const char* text, unsigned char* address) {
    return guarded(0, [&] {
        Packet::MACToArray(textOf(text), required(address));
        return 1;
    });
}

// Driver connection

DUZAVIV_C_FUNCTION(duzAvivDriver*) duzAvivDriverOpen(int useExternalInstaller, int acceptRebootOnVista64,
                                                    int useTimeouts) {
    return guarded<duzAvivDriver*>(nullptr, [&]() -> duzAvivDriver* {
        std::unique_ptr<duzAvivDriver> driver(
            new duzAvivDriver(useExternalInstaller != 0, acceptRebootOnVista64 != 0, useTimeouts != 0));
        const DWORD error = GetLastError();
        if (driver->driver.IsInstalled()) return driver.release();
        // The close that the handle's end runs must not replace the open's reason.
        driver.reset();
        SetLastError(error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND);
        return nullptr;
    });
}

DUZAVIV_C_FUNCTION(duzAvivDriver*) duzAvivDriverCopy(const duzAvivDriver* driver) {
    if (driver == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return guarded<duzAvivDriver*>(nullptr, [&] { return new duzAvivDriver(driver->driver); });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverClose(duzAvivDriver* driver) {
    return with(driver, 0, [](NdisDriver& d) { return truth(d.Close()); });
}

DUZAVIV_C_FUNCTION(void) duzAvivDriverDestroy(duzAvivDriver* driver) { delete driver; }

DUZAVIV_C_FUNCTION(int) duzAvivDriverIsInstalled(duzAvivDriver* driver) {
    return with(driver, 0, [](NdisDriver& d) { return truth(d.IsInstalled()); });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverUseTimeouts(duzAvivDriver* driver) {
    return with(driver, 0, [](NdisDriver& d) { return truth(d.UseTimeouts()); });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverBindToDevice(duzAvivDriver* driver, const char* adapterName) {
    return with(driver, 0, [&](NdisDriver& d) { return truth(d.BindToDevice(textOf(adapterName))); });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverBindToDeviceW(duzAvivDriver* driver, const duzAvivWideChar* adapterName) {
    return with(driver, 0, [&](NdisDriver& d) { return truth(d.BindToDevice(textOf(adapterName))); });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverIsBound(duzAvivDriver* driver) {
    return with(driver, 0, [](NdisDriver& d) { return truth(d.IsBound()); });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverIsBoundToDevice(duzAvivDriver* driver, const char* adapterName) {
    return with(driver, 0, [&](NdisDriver& d) { return truth(d.IsBoundToDevice(textOf(adapterName))); });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverIsBoundToDeviceW(duzAvivDriver* driver, const duzAvivWideChar* adapterName) {
    return with(driver, 0, [&](NdisDriver& d) { return truth(d.IsBoundToDevice(textOf(adapterName))); });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverSetEthType(duzAvivDriver* driver, unsigned short etherType) {
    return with(driver, 0, [&](NdisDriver& d) { return truth(d.SetEthType(etherType)); });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverDeviceIoControl(duzAvivDriver* driver, unsigned long code, void* input,
                                                    unsigned long inputSize, void* output, unsigned long outputSize,
                                                    unsigned long* bytesReturned, void* overlapped) {
    return with(driver, 0, [&](NdisDriver& d) {
        return truth(d.DeviceIoControl(code, input, inputSize, output, outputSize, bytesReturned,
                                       static_cast<OVERLAPPED*>(overlapped)));
    });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverReadFile(duzAvivDriver* driver, void* buffer, unsigned long size,
                                             unsigned long* bytesRead, unsigned int timeout) {
    return with(driver, 0, [&](NdisDriver& d) { return truth(d.ReadFile(buffer, size, bytesRead, timeout)); });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverWriteFile(duzAvivDriver* driver, const void* buffer, unsigned long size,
                                              unsigned long* bytesWritten, unsigned int timeout) {
    return with(driver, 0, [&](NdisDriver& d) { return truth(d.WriteFile(buffer, size, bytesWritten, timeout)); });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverReadFileOverlapped(duzAvivDriver* driver, void* buffer, unsigned long size,
                                                       unsigned long* bytesRead, void* overlapped) {
    return with(driver, 0, [&](NdisDriver& d) {
        return truth(d.ReadFile(buffer, size, bytesRead, static_cast<OVERLAPPED*>(overlapped)));
    });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverWriteFileOverlapped(duzAvivDriver* driver, const void* buffer,
                                                        unsigned long size, unsigned long* bytesWritten,
                                                        void* overlapped) {
    return with(driver, 0, [&](NdisDriver& d) {
        return truth(d.WriteFile(buffer, size, bytesWritten, static_cast<OVERLAPPED*>(overlapped)));
    });
}

DUZAVIV_C_FUNCTION(unsigned int) duzAvivDriverReadPacket(duzAvivDriver* driver, duzAvivPacket* packet,
                                                        unsigned int timeout) {
    return with(driver, 0u, [&](NdisDriver& d) { return d.ReadPacket(objectOf(required(packet)), timeout); });
}

DUZAVIV_C_FUNCTION(unsigned int) duzAvivDriverWritePacket(duzAvivDriver* driver, duzAvivPacket* packet,
                                                         unsigned int writeTimeout) {
    return with(driver, 0u, [&](NdisDriver& d) { return d.WritePacket(objectOf(required(packet)), writeTimeout); });
}

DUZAVIV_C_FUNCTION(uint64_t) duzAvivDriverLastReadArrivalTime(duzAvivDriver* driver) {
    return with(driver, static_cast<uint64_t>(0), [](NdisDriver& d) { return d.LastReadArrivalTime(); });
}

DUZAVIV_C_FUNCTION(uint64_t) duzAvivDriverLastWriteTime(duzAvivDriver* driver) {
    return with(driver, static_cast<uint64_t>(0), [](NdisDriver& d) { return d.LastWriteTime(); });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverSetKernelWriteTimes(duzAvivDriver* driver, int on) {
    return with(driver, 0, [&](NdisDriver& d) { return d.SetKernelWriteTimes(on != 0) ? 1 : 0; });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverLastWriteTimeIsKernelStamp(duzAvivDriver* driver) {
    return with(driver, 0, [](NdisDriver& d) { return d.LastWriteTimeIsKernelStamp() ? 1 : 0; });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverSetBatchedDelivery(duzAvivDriver* driver, unsigned int blockTimeoutMs) {
    return with(driver, 0, [&](NdisDriver& d) { return truth(d.SetBatchedDelivery(blockTimeoutMs)); });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverSetFilterProgram(duzAvivDriver* driver, const duzAvivFilterInstruction* program,
                                                     unsigned int count) {
    return with(driver, 0, [&](NdisDriver& d) {
        if (count > 0) required(program);
        std::vector<duzAviv::FilterInstruction> instructions(count);
        for (unsigned int i = 0; i < count; ++i) {
            instructions[i] = {program[i].code, program[i].jt, program[i].jf, program[i].k};
        }
        return truth(d.SetFilterProgram(instructions.data(), count));
    });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverGetStatistics(duzAvivDriver* driver, uint64_t* received, uint64_t* dropped) {
    return with(driver, 0, [&](NdisDriver& d) {
        unsigned long long receivedCount = 0;
        unsigned long long droppedCount = 0;
        if (!d.GetStatistics(&receivedCount, &droppedCount)) return 0;
        *required(received) = receivedCount;
        *required(dropped) = droppedCount;
        return 1;
    });
}


DUZAVIV_C_FUNCTION(unsigned int) duzAvivDriverReadPackets(duzAvivDriver* driver, unsigned char* buffer,
                                                         unsigned int size, duzAvivReceivedFrame* frames,
                                                         unsigned int maxFrames, unsigned int timeout) {
    return readPacketsInto(driver, buffer, size, frames, maxFrames, timeout, [](const duzAviv::ReceivedFrame& frame) {
        return duzAvivReceivedFrame{frame.offset, frame.length, frame.arrivalTime};
    });
}

DUZAVIV_C_FUNCTION(unsigned int) duzAvivDriverReadPacketsEx(duzAvivDriver* driver, unsigned char* buffer,
                                                           unsigned int size, duzAvivReceivedFrameEx* frames,
                                                           unsigned int maxFrames, unsigned int timeout) {
    return readPacketsInto(driver, buffer, size, frames, maxFrames, timeout, [](const duzAviv::ReceivedFrame& frame) {
        return duzAvivReceivedFrameEx{frame.offset, frame.length, frame.arrivalTime,
                                      static_cast<uint32_t>(frame.direction), 0};
    });
}

DUZAVIV_C_FUNCTION(unsigned int) duzAvivDriverWritePackets(duzAvivDriver* driver, const duzAvivFrameToWrite* frames,
                                                          unsigned int count) {
    return with(driver, 0u, [&](NdisDriver& d) {
        if (count > 0) required(frames);
        // A slice at a time, so that a run of any length needs no room of its own.
        constexpr unsigned int kSlice = 256;
        duzAviv::FrameToWrite slice[kSlice];
        unsigned int written = 0;
        while (written < count) {
            const unsigned int taken = count - written < kSlice ? count - written : kSlice;
            for (unsigned int i = 0; i < taken; ++i) slice[i] = {frames[written + i].data, frames[written + i].length};
            const unsigned int sent = d.WritePackets(slice, taken);
            written += sent;
            if (sent < taken) break;
        }
        return written;
    });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverSetPromiscuous(duzAvivDriver* driver, int on) {
    return with(driver, 0, [&](NdisDriver& d) { return d.SetPromiscuous(on != 0) ? 1 : 0; });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverSetOutgoingFrames(duzAvivDriver* driver, int on) {
    return with(driver, 0, [&](NdisDriver& d) { return d.SetOutgoingFrames(on != 0) ? 1 : 0; });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverLastReadWasOutgoing(duzAvivDriver* driver) {
    return with(driver, 0, [](NdisDriver& d) { return d.LastReadWasOutgoing() ? 1 : 0; });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverQueryAdapters(duzAvivDriver* driver, duzAvivAdapter* adapters,
                                                  unsigned int capacity, unsigned int* count) {
    return with(driver, 0, [&](NdisDriver& d) {
        if (capacity > 0) required(adapters);
        required(count);
        std::vector<duzAviv::AdapterBinding> found;
        if (!d.QueryAdapters(&found)) return 0;
        for (unsigned int i = 0; i < capacity && i < found.size(); ++i) {
            duzAvivAdapter& out = adapters[i];
            if (!copyText(found[i].deviceName, out.deviceName, sizeof out.deviceName) ||
                !copyText(found[i].description, out.description, sizeof out.description)) {
                return 0;
            }
            out.flags = (found[i].up ? DUZAVIV_ADAPTER_UP : 0u) | (found[i].running ? DUZAVIV_ADAPTER_RUNNING : 0u) |
                        (found[i].connected ? DUZAVIV_ADAPTER_CONNECTED : 0u) |
                        (found[i].stateKnown ? DUZAVIV_ADAPTER_STATE_KNOWN : 0u);
        }
        *count = static_cast<unsigned int>(found.size());
        return 1;
    });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverGetAdapterAddress(duzAvivDriver* driver, unsigned char* address) {
    return with(driver, 0, [&](NdisDriver& d) { return d.GetAdapterAddress(required(address)) ? 1 : 0; });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverGetAdapterIPv4Address(duzAvivDriver* driver, char* address, unsigned int capacity,
                                                           unsigned int* prefixLength) {
    return with(driver, 0, [&](NdisDriver& d) {
        required(address);
        zol::String text;
        unsigned int length = 0;
        if (!d.GetAdapterIPv4Address(&text, &length) || !copyText(text, address, capacity)) return 0;
        if (prefixLength != nullptr) *prefixLength = length;
        return 1;
    });
}

DUZAVIV_C_FUNCTION(int) duzAvivDriverResolveNextHop(duzAvivDriver* driver, const char* destination, const char* source,
                                                    unsigned int timeout, unsigned char* address, char* nextHop,
                                                    unsigned int capacity) {
    return with(driver, 0, [&](NdisDriver& d) {
        zol::String hop;
        const zol::String from = source == nullptr ? zol::String() : textOf(source);
        if (!d.ResolveNextHop(textOf(destination), from, timeout, required(address), &hop)) return 0;
        return nextHop == nullptr ? 1 : copyText(hop, nextHop, capacity);
    });
}

// Echo exchange

DUZAVIV_C_FUNCTION(duzAvivPing*) duzAvivPingCreate(duzAvivDriver* driver) {
    if (driver == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return guarded<duzAvivPing*>(nullptr, [&] { return new duzAvivPing(Ping::DriverHandle(&driver->driver)); });
}

DUZAVIV_C_FUNCTION(duzAvivPing*) duzAvivPingCopy(const duzAvivPing* ping) {
    return with(ping, static_cast<duzAvivPing*>(nullptr), [](const Ping& p) { return new duzAvivPing(p); });
}

DUZAVIV_C_FUNCTION(void) duzAvivPingDestroy(duzAvivPing* ping) { delete ping; }

DUZAVIV_C_FUNCTION(int) duzAvivPingSend(duzAvivPing* ping, const char* srcMAC, const char* dstMAC,
                                       const char* srcIPv4, const char* dstIPv4, unsigned int timeout) {
    return with(ping, 0, [&](Ping& p) {
        return truth(p.Send(textOf(srcMAC), textOf(dstMAC), textOf(srcIPv4), textOf(dstIPv4), timeout));
    });
}

DUZAVIV_C_FUNCTION(int) duzAvivPingSendPayload(duzAvivPing* ping, const char* srcMAC, const char* dstMAC,
                                              const char* srcIPv4, const char* dstIPv4,
                                              const unsigned char* payload, unsigned int payloadSize,
                                              unsigned int timeout) {
    return with(ping, 0, [&](Ping& p) {
        if (payloadSize > 0) required(payload);
        zol::Buffer<unsigned char> bytes(payloadSize, false);
        bytes.assign(payload, payloadSize);
        return truth(p.Send(textOf(srcMAC), textOf(dstMAC), textOf(srcIPv4), textOf(dstIPv4), bytes, timeout));
    });
}

DUZAVIV_C_FUNCTION(int) duzAvivPingSendData(duzAvivPing* ping, const char* srcMAC, const char* dstMAC,
                                           const char* srcIPv4, const char* dstIPv4, const unsigned char* data,
                                           unsigned int size, unsigned int timeout, unsigned short identifier,
                                           unsigned short sequenceNumber) {
    return with(ping, 0, [&](Ping& p) {
        if (size > 0) required(data);
        return truth(p.Send(textOf(srcMAC), textOf(dstMAC), textOf(srcIPv4), textOf(dstIPv4), data, size, timeout,
                            identifier, sequenceNumber));
    });
}

DUZAVIV_C_FUNCTION(int) duzAvivPingSendTo(duzAvivPing* ping, const char* destination, const char* source,
                                         unsigned int timeout) {
    return with(ping, 0, [&](Ping& p) {
        const zol::String from = source == nullptr ? zol::String() : textOf(source);
        return truth(p.SendTo(textOf(destination), from, timeout));
    });
}

DUZAVIV_C_FUNCTION(int) duzAvivPingReceivedResponse(const duzAvivPing* ping) {
    return with(ping, 0, [](const Ping& p) { return truth(p.ReceivedResponse()); });
}

DUZAVIV_C_FUNCTION(const unsigned char*) duzAvivPingReceivedData(const duzAvivPing* ping) {
    return with(ping, static_cast<const unsigned char*>(nullptr), [](const Ping& p) { return p.ReceivedData(); });
}

DUZAVIV_C_FUNCTION(unsigned int) duzAvivPingReceivedDataSize(const duzAvivPing* ping) {
    return with(ping, 0u, [](const Ping& p) { return p.ReceivedDataSize(); });
}

DUZAVIV_C_FUNCTION(int) duzAvivPingSetTimeToLive(duzAvivPing* ping, unsigned char timeToLive) {
    return with(ping, 0, [&](Ping& p) {
        p.SetTimeToLive(timeToLive);
        return 1;
    });
}

DUZAVIV_C_FUNCTION(int) duzAvivPingSetIPv4Identification(duzAvivPing* ping, unsigned short identification) {
    return with(ping, 0, [&](Ping& p) {
        p.SetIPv4Identification(identification);
        return 1;
    });
}

DUZAVIV_C_FUNCTION(uint64_t) duzAvivPingReceivedRoundTrip(const duzAvivPing* ping) {
    return with(ping, static_cast<uint64_t>(0), [](const Ping& p) { return p.ReceivedRoundTrip(); });
}

DUZAVIV_C_FUNCTION(unsigned char) duzAvivPingReceivedTimeToLive(const duzAvivPing* ping) {
    return with(ping, static_cast<unsigned char>(0), [](const Ping& p) { return p.ReceivedTimeToLive(); });
}

DUZAVIV_C_FUNCTION(int) duzAvivPingReceivedError(const duzAvivPing* ping, duzAvivPingError* error) {
    return with(ping, 0, [&](const Ping& p) {
        const duzAviv::PingError& received = p.ReceivedError();
        duzAvivPingError* out = required(error);
        out->received = received.received ? 1 : 0;
        out->type = received.type;
        out->code = received.code;
        out->info = received.info;
        return copyText(received.sender, out->sender, sizeof out->sender);
    });
}

}  // extern "C"
