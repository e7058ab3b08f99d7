// Rows of frames through the driver: binding and the EtherType filter, the time-out forms, overlapped reads, CancelIo
// and close on a pending read, and the test host's answers, to Ping and to frames built by hand.
#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <thread>
#include <vector>

#include "Expectations.h"
#include "Machine.h"
#include "Rows.h"
#include "TestNetwork.h"
#include "contract/NdisuioIoctl.h"
#include "duzAviv/NdisDriver.h"
#include "duzAviv/NdisPing.h"
#include "duzAviv/Packet.h"

namespace rows {

namespace {

constexpr unsigned short kTestEtherType = 0x88B5;  // IEEE 802 local experimental
constexpr unsigned short kOtherEtherType = 0x88B6;
constexpr unsigned short kIPv4 = 0x0800;
constexpr unsigned short kArp = 0x0806;
// The 14 bytes of the Ethernet header and the 1500 of the largest ordinary payload.
constexpr unsigned int kLongestFrame = 1514;
// What a read that waits in vain may overrun its time-out by on a busy machine.
constexpr unsigned long long kLateMs = 500;
// NTSTATUS of a request that ended cancelled, as the OVERLAPPED shows it.
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;

// The payload counts up from tag and wraps after 0xFF, so frames with different tags differ in
// every payload byte: tag 0x10 and size 46 give 0x10 to 0x3D, in a frame of 14 + 46 = 60 bytes.
duzAviv::Packet frameOf(unsigned short etherType, unsigned char tag, unsigned int payloadSize) {
    std::vector<unsigned char> payload(payloadSize);
    for (unsigned int i = 0; i < payloadSize; ++i) payload[i] = static_cast<unsigned char>(tag + i);
    duzAviv::Packet frame;
    frame.CreateEthFrame(TEST_LOCAL_MAC_TEXT, "02:7A:6F:6C:72:09", etherType, payload.data(), payloadSize);
    return frame;
}

bool sameBytes(const unsigned char* got, unsigned int length, const duzAviv::Packet& expected) {
    // The length is compared first, so a read that timed out and returned 0 fails here and the
    // stale buffer is not looked at.
    return length == expected.getSize() && std::memcmp(got, expected.getData(), length) == 0;
}

// Binds before it sets the filter, and skips the filter when binding failed, so the last error is
// still that of the step that went wrong.
bool bound(duzAviv::NdisDriver& driver, unsigned short etherType) {
    return driver.BindToDevice(expect::adapter()) && driver.SetEthType(etherType);
}

// The Internet checksum over bytes, computed here as an outside judge of the host's.
unsigned short foldedSum(const unsigned char* bytes, unsigned int length) {
    // Adds big-endian 16-bit words and folds the carries back in: 0x1FFFE becomes 0xFFFE + 1 =
    // 0xFFFF. Data that includes its own correct checksum comes to 0xFFFF. For a frame's length
    // the 32-bit sum cannot overflow before the folding.
    unsigned long sum = 0;
    for (unsigned int i = 0; i + 1 < length; i += 2) sum += (bytes[i] << 8) | bytes[i + 1];
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (length & 1) sum += bytes[length - 1] << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<unsigned short>(sum);
}

// Opened for overlapped use, so that a read can stay pending while the row cancels it or closes
// the handle.
HANDLE openDevice() {
    return CreateFileW(L"\\\\.\\ZolrNdisuio", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, INVALID_HANDLE_VALUE);
}

bool bindDevice(HANDLE device) {
    const std::wstring name = TEST_ADAPTER_NAME;
    DWORD returned = 0;
    // The request takes the adapter's name as UTF-16 without a terminator, so the length is the
    // characters alone, in bytes. The cast is there because DeviceIoControl declares its input as
    // non-const.
    return DeviceIoControl(device, IOCTL_NDISUIO_OPEN_DEVICE, const_cast<wchar_t*>(name.data()),
                           static_cast<DWORD>(name.size() * sizeof(wchar_t)), nullptr, 0, &returned, nullptr) != 0;
}

// Checks a read's wait against the time asked for.
void waitedAbout(Checks& checks, unsigned long long waited, unsigned long long asked, const std::string& what) {
    // The 20 ms allow for the coarse steps of the tick count, and they are added on the left
    // because the values are unsigned and a subtraction could wrap. For 150 ms asked, 130 to 649
    // ms pass.
    checks.that(waited + 20 >= asked && waited < asked + kLateMs,
                what + " waited " + std::to_string(waited) + " ms for " + std::to_string(asked) + " ms asked");
}

}  // namespace

// Walks a connection through its states: open, refused by an unknown adapter, bound without a
// filter, filtered, and copied. The steps build on each other, since each read must find the queue
// as the step before left it.
void bindAndEtherType(Checks& checks, int, wchar_t**) {
    duzAviv::NdisDriver reader(false, false, true);
    duzAviv::NdisDriver writer(false, false, true);
    checks.that(reader.IsInstalled() && writer.IsInstalled(), "two connections open at once");
    checks.that(!reader.BindToDevice("\\DEVICE\\{00000000-0000-0000-0000-000000000000}"),
                "binding to an adapter the driver lacks fails");
    // equal deduces one type from both arguments, and GetLastError's type differs from that of
    // many of the constants, so the type is named here and in the checks like it.
    checks.equal<unsigned long>(GetLastError(), ERROR_FILE_NOT_FOUND, "as no such adapter");
    checks.that(!reader.IsBound(), "and leaves the connection unbound");
    duzAviv::Packet nothing(kLongestFrame);
    checks.equal(reader.ReadPacket(nothing, 100), 0u, "an unbound connection reads nothing");
    checks.equal<unsigned long>(GetLastError(), ERROR_INVALID_HANDLE, "as an invalid handle");
    checks.that(reader.BindToDevice(expect::adapter()), "binding to the test adapter");
    checks.that(reader.IsBound() && reader.IsBoundToDevice("\\device\\{5a0b9e2c-25d1-4b7e-9c61-7a3c0e5d2501}"),
                "the connection is bound to it, named in any case");
    // The filter governs what a connection reads, not what it sends: this writer, filtered to
    // 0x88B6, goes on to send frames of 0x88B5.
    checks.that(bound(writer, kOtherEtherType), "the writer is bound with a filter of its own");

    // Before SetEthType a bound connection receives every type.
    duzAviv::Packet wanted = frameOf(kTestEtherType, 0x10, 46);
    duzAviv::Packet unwanted = frameOf(kOtherEtherType, 0x20, 46);
    duzAviv::Packet received(kLongestFrame);
    checks.equal(writer.WritePacket(unwanted, 1000), unwanted.getSize(), "a frame before the reader's filter");
    // The buffer's address and the read are arguments of one call, evaluated in no fixed order, so
    // the packet has to keep its buffer in place during the read. The same holds for the other
    // checks written this way.
    checks.that(sameBytes(received.getData(), reader.ReadPacket(received, 1000), unwanted),
                "the unfiltered reader gets it");
    checks.that(reader.SetEthType(kTestEtherType), "SetEthType");
    // The unwanted frame goes first on purpose: if the filter let it through, the next read would
    // return it instead of the wanted one.
    checks.equal(writer.WritePacket(unwanted, 1000), unwanted.getSize(), "WritePacket of a frame of another type");
    checks.equal(writer.WritePacket(wanted, 1000), wanted.getSize(), "WritePacket of the reader's type");
    const unsigned int length = reader.ReadPacket(received, 1000);
    checks.that(sameBytes(received.getData(), length, wanted), "ReadPacket gives the reader's type, byte for byte");
    checks.equal(reader.ReadPacket(received, 200), 0u, "the frame of the other type never reaches the reader");
    checks.equal<unsigned long>(GetLastError(), WAIT_TIMEOUT, "the read after it timed out");
    // The unwanted frames are of the very type this writer is filtered to, so its filter cannot be
    // why nothing comes; only the rule that a sender does not get its own frames explains the 0.
    checks.equal(writer.ReadPacket(received, 200), 0u, "the writer reads back none of its own frames");

    // The other forms: WriteFile and ReadFile with a time-out, and on a connection without time-outs.
    duzAviv::NdisDriver blocking(false, false, false);
    // Bound only now, after the earlier frames have gone by, so the first frame it can read is the
    // one written next.
    checks.that(bound(blocking, kTestEtherType), "a connection without time-outs binds");
    unsigned long written = 0;
    checks.that(writer.WriteFile(wanted.getData(), wanted.getSize(), &written, 1000u) && written == wanted.getSize(),
                "WriteFile with a time-out sends the whole frame");
    unsigned char bytes[kLongestFrame];
    unsigned long read = 0;
    checks.that(reader.ReadFile(bytes, sizeof bytes, &read, 1000u) && sameBytes(bytes, read, wanted),
                "ReadFile with a time-out gets it");
    // This read has no time-out to end it, so it must come after the write: the frame is then
    // already on its way and the row does not hang.
    checks.that(blocking.ReadFile(bytes, sizeof bytes, &read, 0u) && sameBytes(bytes, read, wanted),
                "the connection without time-outs got it too, in a read that waits");

    // A copy is a connection of its own, bound and filtered as its source.
    duzAviv::NdisDriver copy(reader);
    checks.that(copy.IsBoundToDevice(expect::adapter()), "a copy is bound to its source's adapter");
    // Again the unwanted frame goes ahead of the wanted one, so a copy that had lost the filter
    // would read the wrong frame first.
    checks.equal(writer.WritePacket(unwanted, 1000), unwanted.getSize(), "a frame of another type");
    checks.equal(writer.WritePacket(wanted, 1000), wanted.getSize(), "and one of the source's type");
    checks.that(sameBytes(received.getData(), copy.ReadPacket(received, 1000), wanted),
                "the copy reads only the source's type");
    checks.that(sameBytes(received.getData(), reader.ReadPacket(received, 1000), wanted),
                "and the source got its own copy of the frame");
}

// BindToDevice to another adapter reopens the connection: it is bound there alone, and frames stay on their LAN.
void rebindToAnotherAdapter(Checks& checks, int, wchar_t**) {
    // Three connections: one stays on the first adapter, one moves to the second, and one is on
    // the second from the start, to send what the moved one should receive and the first should
    // not.
    const zol::String other(TEST_OTHER_ADAPTER_NAME);
    duzAviv::NdisDriver stays(false, false, true);
    duzAviv::NdisDriver moves(false, false, true);
    duzAviv::NdisDriver there(false, false, true);
    checks.that(bound(stays, kTestEtherType) && bound(moves, kTestEtherType), "two connections on the first adapter");
    checks.that(there.BindToDevice(other) && there.SetEthType(kTestEtherType), "a third on the other adapter");
    checks.that(moves.BindToDevice(other), "one of the two binds to the other adapter");
    checks.that(moves.IsBoundToDevice(other) && !moves.IsBoundToDevice(expect::adapter()), "it is bound there alone");
    // One for each of the three connections alive here: had the reopening been counted as another
    // use, or dropped one, the number would differ.
    checks.equal(machine::installCount(), 3L, "its reopening kept the count");

    duzAviv::Packet frame = frameOf(kTestEtherType, 0x80, 70);
    duzAviv::Packet received(kLongestFrame);
    checks.equal(there.WritePacket(frame, 1000), frame.getSize(), "a frame on the other adapter");
    checks.that(sameBytes(received.getData(), moves.ReadPacket(received, 1000), frame), "reaches the moved connection");
    checks.equal(stays.ReadPacket(received, 200), 0u, "but not the one on the first adapter");
    checks.that(moves.SetEthType(kIPv4), "the moved connection reads IPv4");
    // The handle is made from a pointer to the connection, so the same Ping follows it when it is
    // bound back to the first adapter below.
    duzAviv::Ping::DriverHandle handle(&moves);
    duzAviv::Ping ping(handle);
    // A short time-out, because silence is expected and is waited out in full; the Send that
    // should be answered gets 2000 ms and ends early when the reply comes.
    ping.Send(TEST_LOCAL_MAC_TEXT, TEST_HOST_MAC_TEXT, TEST_LOCAL_IPV4_TEXT, TEST_HOST_IPV4_TEXT, 300);
    checks.that(!ping.ReceivedResponse(), "the host, on the first adapter's LAN, is not on this one");
    checks.that(moves.BindToDevice(expect::adapter()) && moves.SetEthType(kIPv4), "binding back");
    ping.Send(TEST_LOCAL_MAC_TEXT, TEST_HOST_MAC_TEXT, TEST_LOCAL_IPV4_TEXT, TEST_HOST_IPV4_TEXT, 2000);
    checks.that(ping.ReceivedResponse(), "the host answers again");
}

// The library's requests beside the sample's, against a driver that knows none of them: each says so, and reads
// fall back to one frame at a time with the library's own times.
void extensionsFallBack(Checks& checks, int, wchar_t**) {
    duzAviv::NdisDriver reader(false, false, true);
    duzAviv::NdisDriver writer(false, false, true);
    checks.that(bound(reader, kTestEtherType) && bound(writer, kOtherEtherType), "reader and writer bound");
    // A marker no call here is expected to set: the check after it then proves that the refused
    // request itself set the error, and that it is not left over from an earlier call.
    SetLastError(0xDEADBEEF);
    checks.that(!reader.SetBatchedDelivery(50), "batched delivery is refused");
    checks.equal<unsigned long>(GetLastError(), ERROR_NOT_SUPPORTED, "as not supported");
    const duzAviv::FilterInstruction acceptAll[] = {{0x06, 0, 0, 0xFFFF}};
    SetLastError(0xDEADBEEF);
    checks.that(!reader.SetFilterProgram(acceptAll, 1), "a filter program is refused");
    checks.equal<unsigned long>(GetLastError(), ERROR_NOT_SUPPORTED, "as not supported");
    unsigned long long received = 0, dropped = 0;
    SetLastError(0xDEADBEEF);
    checks.that(!reader.GetStatistics(&received, &dropped), "statistics are refused");
    checks.equal<unsigned long>(GetLastError(), ERROR_NOT_SUPPORTED, "as not supported");
    SetLastError(0xDEADBEEF);
    checks.that(!reader.SetOutgoingFrames(true), "outgoing frames are refused");
    checks.equal<unsigned long>(GetLastError(), ERROR_NOT_SUPPORTED, "as not supported");
    SetLastError(0xDEADBEEF);
    checks.that(!writer.SetKernelWriteTimes(true), "kernel write times are refused");
    checks.equal<unsigned long>(GetLastError(), ERROR_NOT_SUPPORTED, "as not supported");
    // Has to be asked before the first read on this connection; later the time of the last read
    // would be there.
    checks.equal(reader.LastReadArrivalTime(), 0ull, "no read yet, no arrival time");

    duzAviv::Packet first = frameOf(kTestEtherType, 0x60, 80);
    duzAviv::Packet second = frameOf(kTestEtherType, 0x70, 90);
    FILETIME before{};
    // Taken before the first write, as the lower bound for the write time checked below.
    GetSystemTimeAsFileTime(&before);
    checks.equal(writer.WritePacket(first, 1000), first.getSize(), "a frame");
    checks.equal(writer.WritePacket(second, 1000), second.getSize(), "and another");
    // The time of the second write, since that was the last. It is compared further down with the
    // arrival of the second frame, which frames[0] holds by then.
    const unsigned long long wrote = writer.LastWriteTime();
    checks.that(!writer.LastWriteTimeIsKernelStamp(), "the write's time is not told as the kernel's");
    // Room for four of the longest frames and four entries, and two frames are sent, so neither
    // the buffer nor the array explains a result of one frame.
    unsigned char buffer[4 * kLongestFrame];
    duzAviv::ReceivedFrame frames[4] = {};
    checks.equal(reader.ReadPackets(buffer, sizeof buffer, frames, 4, 1000), 1u, "ReadPackets takes one frame");
    checks.that(frames[0].offset == 0 && sameBytes(buffer, frames[0].length, first), "the first, whole");
    checks.equal(reader.ReadPackets(buffer, sizeof buffer, frames, 4, 1000), 1u, "then the next one");
    checks.that(sameBytes(buffer, frames[0].length, second), "the second, whole");
    checks.that(frames[0].direction == duzAviv::FrameDirection::Unknown, "a driver that cannot tell the direction: none");
    // Nanoseconds since 1970 from the 100 ns units since 1601 of the system's clock.
    const unsigned long long start =
        ((static_cast<unsigned long long>(before.dwHighDateTime) << 32 | before.dwLowDateTime) -
         116444736000000000ull) * 100;
    // The order matters with unsigned values: only when wrote is not before start does the
    // difference mean anything. The limit is 5 seconds in nanoseconds, wide enough for a slow
    // machine and far too narrow for a wrong epoch or unit.
    checks.that(wrote >= start && wrote - start < 5000000000ull, "the write's time is the library's, taken then");
    checks.that(frames[0].arrivalTime >= wrote && frames[0].arrivalTime - wrote < 5000000000ull,
                "the arrival time too, after the write");
    checks.equal(reader.LastReadArrivalTime(), frames[0].arrivalTime, "LastReadArrivalTime tells the same time");
    checks.that(!reader.LastReadWasOutgoing(), "a driver that cannot tell the direction: a received frame");

    // Bulk writing goes one write a frame, in order, and stops at the first frame the driver refuses.
    duzAviv::Packet third = frameOf(kTestEtherType, 0x50, 60);
    // One byte short of the 14-byte Ethernet header, so it cannot be a frame and the driver has to
    // refuse it.
    const unsigned char tooShort[13] = {};
    // The bad frame stands third, with a good one behind it. A result of 2 shows the count of
    // frames sent, and the silence at the end shows that the fourth was not sent after skipping
    // the third.
    const duzAviv::FrameToWrite run[] = {{first.getData(), first.getSize()},
                                         {third.getData(), third.getSize()},
                                         {tooShort, sizeof tooShort},
                                         {second.getData(), second.getSize()}};
    checks.equal(writer.WritePackets(run, 4), 2u, "WritePackets sends the frames before the one refused");
    checks.that(GetLastError() != ERROR_SUCCESS, "and tells why it stopped");
    checks.equal(reader.ReadPackets(buffer, sizeof buffer, frames, 4, 1000), 1u, "the first of the run comes");
    checks.that(sameBytes(buffer, frames[0].length, first), "whole");
    checks.equal(reader.ReadPackets(buffer, sizeof buffer, frames, 4, 1000), 1u, "then the second");
    checks.that(sameBytes(buffer, frames[0].length, third), "whole");
    // first serves as the receiving buffer here, which is possible only because the run has been
    // sent and compared by now.
    checks.equal(reader.ReadPacket(first, 300), 0u, "and none after the one refused");
}

// Each way of reading with a time-out has to give nothing, say WAIT_TIMEOUT and take about as long
// as asked. A writer appears only at the end, so until then no frame from this row can end a wait
// early.
void timeOuts(Checks& checks, int, wchar_t**) {
    duzAviv::NdisDriver driver(false, false, true);
    checks.that(bound(driver, kTestEtherType), "bound, with a type nobody sends");
    duzAviv::Packet received(kLongestFrame);
    // Two values, to show that the wait follows the argument: 150 passes between 130 and 649 ms,
    // 600 between 580 and 1099 ms.
    for (unsigned int asked : {150u, 600u}) {
        SetLastError(0xDEADBEEF);
        const unsigned long long started = expect::nowMs();
        checks.equal(driver.ReadPacket(received, asked), 0u, "ReadPacket gives nothing");
        const unsigned long long waited = expect::nowMs() - started;
        checks.equal<unsigned long>(GetLastError(), WAIT_TIMEOUT, "ReadPacket timed out");
        waitedAbout(checks, waited, asked, "ReadPacket");
    }
    unsigned char bytes[kLongestFrame];
    unsigned long read = 0xDEAD;
    SetLastError(0xDEADBEEF);
    const unsigned long long started = expect::nowMs();
    checks.that(!driver.ReadFile(bytes, sizeof bytes, &read, 300u), "ReadFile with a time-out gives nothing");
    const unsigned long long waited = expect::nowMs() - started;
    checks.equal<unsigned long>(GetLastError(), WAIT_TIMEOUT, "ReadFile timed out");
    waitedAbout(checks, waited, 300, "ReadFile");
    // 0 stands for the default of 10000 ms.
    const unsigned long long defaultStarted = expect::nowMs();
    // This read alone makes the row last ten seconds; it passes between 9980 and 10499 ms.
    checks.equal(driver.ReadPacket(received, 0), 0u, "ReadPacket with the default time-out gives nothing");
    checks.equal<unsigned long>(GetLastError(), WAIT_TIMEOUT, "it timed out");
    waitedAbout(checks, expect::nowMs() - defaultStarted, 10000, "ReadPacket with 0");

    // The reads that timed out were cancelled in the driver: the next frame goes to the next read, not to them.
    duzAviv::NdisDriver writer(false, false, true);
    checks.that(bound(writer, kOtherEtherType), "a writer binds");
    duzAviv::Packet frame = frameOf(kTestEtherType, 0x30, 60);
    checks.equal(writer.WritePacket(frame, 1000), frame.getSize(), "a frame after the time-outs");
    checks.that(sameBytes(received.getData(), driver.ReadPacket(received, 1000), frame),
                "the next read gets it");
}

// Starts a read that pends, completes it with a write from a second thread, then repeats the
// exchange with an overlapped write. The buffer, the OVERLAPPED and the event are reused, so each
// operation must have ended before the next starts.
void overlappedReadByAnotherThread(Checks& checks, int, wchar_t**) {
    duzAviv::NdisDriver reader(false, false, true);
    duzAviv::NdisDriver writer(false, false, true);
    checks.that(bound(reader, kTestEtherType) && bound(writer, kOtherEtherType), "reader and writer bound");
    OVERLAPPED overlapped{};
    // Everything except the event is filled with junk, so the read has to work for a caller that
    // sets only hEvent and does not clear the rest.
    std::memset(&overlapped, 0x55, sizeof overlapped);
    // Manual reset: the event stays set after a wait has seen it, so it must be reset by hand
    // before the next read uses it.
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    unsigned char bytes[kLongestFrame];
    unsigned long read = 0;
    SetLastError(0xDEADBEEF);
    checks.that(!reader.ReadFile(bytes, sizeof bytes, &read, &overlapped), "the overlapped read does not end at once");
    checks.equal<unsigned long>(GetLastError(), ERROR_IO_PENDING, "it is pending");
    // A short wait that has to fail, to prove the read is really open before the other thread
    // writes; otherwise a read that ended early could pass for one completed by the write.
    checks.equal<unsigned long>(WaitForSingleObject(overlapped.hEvent, 200), WAIT_TIMEOUT, "and stays so");
    duzAviv::Packet frame = frameOf(kTestEtherType, 0x40, 100);
    std::thread other([&] { writer.WritePacket(frame, 1000); });
    const DWORD waited = WaitForSingleObject(overlapped.hEvent, 3000);
    // The thread uses writer and frame by reference, so it is joined before either is touched
    // again and before the checks are printed.
    other.join();
    checks.equal<unsigned long>(waited, WAIT_OBJECT_0, "another thread's write completed it");
    // Internal holds the NTSTATUS of the finished request, where 0 is success, and InternalHigh
    // the number of bytes transferred.
    checks.equal<unsigned long>(overlapped.Internal, 0, "with success");
    checks.that(sameBytes(bytes, static_cast<unsigned int>(overlapped.InternalHigh), frame),
                "with the written frame in the caller's buffer");

    // An overlapped write the other way round.
    ResetEvent(overlapped.hEvent);
    checks.that(!reader.ReadFile(bytes, sizeof bytes, &read, &overlapped) && GetLastError() == ERROR_IO_PENDING,
                "another overlapped read pends");
    OVERLAPPED write{};
    write.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    unsigned long written = 0;
    // An overlapped write may finish at once or pend, and both are right. The event is set in
    // either case, so the wait below serves both.
    const bool sent = writer.WriteFile(frame.getData(), frame.getSize(), &written, &write) ||
                      GetLastError() == ERROR_IO_PENDING;
    checks.that(sent && WaitForSingleObject(write.hEvent, 3000) == WAIT_OBJECT_0 &&
                    write.InternalHigh == frame.getSize(),
                "an overlapped write sends the whole frame");
    checks.that(WaitForSingleObject(overlapped.hEvent, 3000) == WAIT_OBJECT_0 &&
                    sameBytes(bytes, static_cast<unsigned int>(overlapped.InternalHigh), frame),
                "and completes the read");
    // Both events are closed only after their operations were waited for, as a pending request
    // still has to signal its event.
    CloseHandle(write.hEvent);
    CloseHandle(overlapped.hEvent);
}

// The device itself: several opens at once, a pending read ended by CancelIo and one ended by closing its handle.
void cancelAndClose(Checks& checks, int, wchar_t**) {
    // Never bound: it is here because creating it installs the driver, and it lives to the end of
    // the row, while the device is used through plain handles.
    duzAviv::NdisDriver installed(false, false, true);
    checks.that(installed.IsInstalled(), "the library installed the driver");
    HANDLE reader = openDevice();
    HANDLE writer = openDevice();
    checks.that(reader != INVALID_HANDLE_VALUE && writer != INVALID_HANDLE_VALUE,
                "two more opens beside the library's, all with share mode 0");
    // The data starts as 0xFF bytes, so that an answer can be told from a buffer nobody wrote.
    // NdisMediaStateConnected is 0, which the filling cannot be mistaken for.
    NDISUIO_QUERY_OID query{OID_GEN_MEDIA_CONNECT_STATUS, {0xFF, 0xFF, 0xFF, 0xFF}};
    DWORD answered = 0;
    // Asked before binding, when the handle has no adapter to ask about. The same query is
    // repeated after bindDevice and then has to succeed.
    checks.that(!DeviceIoControl(reader, IOCTL_NDISUIO_QUERY_OID_VALUE, &query, sizeof query, &query, sizeof query,
                                 &answered, nullptr),
                "the connect state of no adapter is unknown");
    checks.that(bindDevice(reader) && bindDevice(writer), "both bind");
    const bool told = DeviceIoControl(reader, IOCTL_NDISUIO_QUERY_OID_VALUE, &query, sizeof query, &query,
                                      sizeof query, &answered, nullptr) != 0;
    DWORD state = NdisMediaStateDisconnected;
    // Data is an array of bytes, so the state is copied out instead of being read through a cast
    // pointer.
    std::memcpy(&state, query.Data, sizeof state);
    checks.that(told && answered == sizeof query && state == NdisMediaStateConnected,
                "the bound adapter is connected, as the connect-state query answers");
    DWORD returned = 0;
    unsigned char answer[8];
    SetLastError(0xDEADBEEF);
    checks.that(!DeviceIoControl(reader, IOCTL_NDISUIO_QUERY_READ_TIME, nullptr, 0, answer, sizeof answer, &returned,
                                 nullptr),
                "a request the driver does not know fails");
    // This is the error of the bare device; extensionsFallBack sees ERROR_NOT_SUPPORTED when it
    // makes such requests through the library.
    checks.equal<unsigned long>(GetLastError(), ERROR_INVALID_FUNCTION, "as ERROR_INVALID_FUNCTION");

    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    unsigned char bytes[kLongestFrame];
    checks.that(!ReadFile(reader, bytes, sizeof bytes, nullptr, &overlapped) && GetLastError() == ERROR_IO_PENDING,
                "a read pends");
    // CancelIo ends only requests the calling thread itself issued on the handle, so it must run
    // on the thread that started the read.
    checks.that(CancelIo(reader), "CancelIo");
    DWORD count = 0;
    SetLastError(0xDEADBEEF);
    // TRUE makes this wait until the cancelled read has truly ended. Only then may its buffer and
    // OVERLAPPED be used for the next one.
    checks.that(!GetOverlappedResult(reader, &overlapped, &count, TRUE), "the cancelled read failed");
    checks.equal<unsigned long>(GetLastError(), ERROR_OPERATION_ABORTED, "as aborted");

    // Neither handle was given an EtherType filter, so the reader takes this frame whatever its
    // type.
    duzAviv::Packet frame = frameOf(kTestEtherType, 0x50, 50);
    ResetEvent(overlapped.hEvent);
    checks.that(!ReadFile(reader, bytes, sizeof bytes, nullptr, &overlapped) && GetLastError() == ERROR_IO_PENDING,
                "a read pends again");
    OVERLAPPED write{};
    write.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const BOOL sent = WriteFile(writer, frame.getData(), frame.getSize(), nullptr, &write);
    // When the write finished at once there is nothing to wait for; otherwise this waits for it.
    // count is filled again by the reader's result below, so no value carries over.
    checks.that(sent || GetOverlappedResult(writer, &write, &count, TRUE), "a frame is written");
    checks.that(GetOverlappedResult(reader, &overlapped, &count, TRUE) && sameBytes(bytes, count, frame),
                "the read after the cancelled one gets it");

    ResetEvent(overlapped.hEvent);
    checks.that(!ReadFile(reader, bytes, sizeof bytes, nullptr, &overlapped) && GetLastError() == ERROR_IO_PENDING,
                "a read pends once more");
    // With the handle gone GetOverlappedResult can no longer be asked, so the end of the read is
    // seen through its event, and its status is taken from Internal.
    CloseHandle(reader);
    checks.equal<unsigned long>(WaitForSingleObject(overlapped.hEvent, 3000), WAIT_OBJECT_0,
                                "closing its handle ends it");
    checks.equal<unsigned long>(overlapped.Internal, kStatusCancelled, "as cancelled");
    CloseHandle(writer);
    CloseHandle(overlapped.hEvent);
    CloseHandle(write.hEvent);
}

// The convenience from the host's address and a source alone: the system knows no routes or neighbours for the
// driver's adapters, so the host's MAC comes from an ARP question on the connection's adapter.
void pingTheHostByAddress(Checks& checks, int, wchar_t**) {
    duzAviv::NdisDriver driver(false, false, true);
    checks.that(bound(driver, kIPv4), "bound, for IPv4");
    unsigned char mac[duzAviv::MacAddressBytes] = {};
    // Fills mac with the local address, so the later check for the host's MAC can pass only if
    // ResolveNextHop has overwritten it.
    checks.that(driver.GetAdapterAddress(mac), "the adapter's own MAC");
    checks.that(duzAviv::Packet::ArrayToMAC(mac) == TEST_LOCAL_MAC_TEXT, "is the local MAC");
    zol::String address;
    SetLastError(0xDEADBEEF);
    checks.that(!driver.GetAdapterIPv4Address(&address, nullptr), "the system holds no IPv4 address for it");
    // Which error it is depends on the system, so the check asks only that the marker was replaced
    // by some failure.
    checks.that(GetLastError() != 0xDEADBEEF && GetLastError() != ERROR_SUCCESS, "and says why");
    zol::String nextHop;
    // The source address has to be given here, since the system has just shown that it knows none
    // for this adapter.
    checks.that(driver.ResolveNextHop(TEST_HOST_IPV4_TEXT, TEST_LOCAL_IPV4_TEXT, 2000, mac, &nextHop),
                "the host's MAC by ARP");
    checks.that(duzAviv::Packet::ArrayToMAC(mac) == TEST_HOST_MAC_TEXT, "is the host's");
    checks.that(nextHop == TEST_HOST_IPV4_TEXT, "the next hop is the host itself");
    SetLastError(0xDEADBEEF);
    // The next hop is optional, and null leaves it out. Nothing answers the ARP question, so the
    // whole 400 ms pass.
    checks.that(!driver.ResolveNextHop("198.18.25.9", TEST_LOCAL_IPV4_TEXT, 400, mac, nullptr),
                "nobody answers for an address nobody has");
    checks.equal<unsigned long>(GetLastError(), WAIT_TIMEOUT, "as timed out");

    duzAviv::Ping::DriverHandle handle(&driver);
    duzAviv::Ping ping(handle);
    checks.that(ping.SendTo(TEST_HOST_IPV4_TEXT, TEST_LOCAL_IPV4_TEXT, 2000), "SendTo");
    checks.that(ping.ReceivedResponse(), "the host answered");
    checks.equal<unsigned>(ping.ReceivedTimeToLive(), TEST_HOST_TTL, "the reply's time to live");
    SetLastError(0xDEADBEEF);
    checks.that(!ping.SendTo(TEST_HOST_IPV4_TEXT, "", 2000), "no source and none the system knows");
    // The same Ping got an answer just before, so this also shows that a failed SendTo does not
    // leave the old response standing.
    checks.that(!ping.ReceivedResponse(), "sends nothing");
}

// Sends one echo request with known data and checks what Ping reports of the reply, then asks for
// an address that does not answer and checks the time it waited.
void pingTheHost(Checks& checks, int, wchar_t**) {
    duzAviv::NdisDriver driver(false, false, true);
    checks.that(bound(driver, kIPv4), "bound, for IPv4");
    duzAviv::Ping::DriverHandle handle(&driver);
    duzAviv::Ping ping(handle);
    zol::Buffer<unsigned char> payload(32, true);
    // Bytes 0xA0 to 0xBF, all different, so a shifted or shortened echo would not compare equal.
    for (unsigned int i = 0; i < 32; ++i) payload.getData()[i] = static_cast<unsigned char>(0xA0 + i);
    checks.that(ping.Send(TEST_LOCAL_MAC_TEXT, TEST_HOST_MAC_TEXT, TEST_LOCAL_IPV4_TEXT, TEST_HOST_IPV4_TEXT, payload,
                          2000),
                "Send");
    checks.that(ping.ReceivedResponse(), "the host answered");
    checks.equal(ping.ReceivedDataSize(), 32u, "the reply's echo data size");
    checks.that(ping.ReceivedData() != nullptr && std::memcmp(ping.ReceivedData(), payload.getData(), 32) == 0,
                "the reply carries the request's data");
    checks.equal<unsigned>(ping.ReceivedTimeToLive(), TEST_HOST_TTL, "the reply's time to live");
    checks.that(ping.ReceivedRoundTrip() > 0, "a round trip was measured");

    const unsigned long long started = expect::nowMs();
    // Send tells only that the request went out, so it succeeds here too; whether anyone answered
    // is for ReceivedResponse to say.
    checks.that(ping.Send(TEST_LOCAL_MAC_TEXT, TEST_HOST_MAC_TEXT, TEST_LOCAL_IPV4_TEXT, "198.18.25.9", 400), "Send");
    checks.that(!ping.ReceivedResponse(), "an address nobody has gives no answer");
    // The wait must be the full time-out: between 380 and 899 ms pass.
    waitedAbout(checks, expect::nowMs() - started, 400, "the unanswered Send");
}

// The host's answers checked field by field, against frames built here.
void hostAnswersLikeAPeer(Checks& checks, int, wchar_t**) {
    duzAviv::NdisDriver driver(false, false, true);
    checks.that(bound(driver, kIPv4), "bound, for IPv4");
    const unsigned char data[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    // The identifier and the sequence number are arbitrary values the host has to return
    // unchanged. The frame is 14 + 20 + 8 + 24 = 66 bytes long: Ethernet, IPv4 and ICMP headers
    // and the data.
    duzAviv::Packet request;
    request.CreateICMPEchoRequest(TEST_LOCAL_MAC_TEXT, TEST_HOST_MAC_TEXT, TEST_LOCAL_IPV4_TEXT, TEST_HOST_IPV4_TEXT,
                                  0x4D32, 9, data, sizeof data);
    checks.equal(driver.WritePacket(request, 1000), request.getSize(), "an echo request is written");
    duzAviv::Packet reply(kLongestFrame);
    const unsigned int length = driver.ReadPacket(reply, 2000);
    checks.equal(length, request.getSize(), "the reply is as long as the request");
    // reply keeps room for the longest frame, so the bytes received are copied into a packet of
    // exactly their length before the fields are read.
    duzAviv::Packet got(reply.getData(), length);
    checks.equalText(got.getDestAddressString().getUTF8String().c_str(), TEST_LOCAL_MAC_TEXT, "to our MAC");
    checks.equalText(got.getSourceAddressString().getUTF8String().c_str(), TEST_HOST_MAC_TEXT, "from the host's");
    checks.equal<unsigned>(got.getEthType(), kIPv4, "IPv4");
    checks.equalText(got.getIPv4SrcAddr().getUTF8String().c_str(), TEST_HOST_IPV4_TEXT, "from the host's address");
    checks.equalText(got.getIPv4DestAddr().getUTF8String().c_str(), TEST_LOCAL_IPV4_TEXT, "to ours");
    checks.equal<unsigned>(got.getIPv4TimeToLive(), TEST_HOST_TTL, "time to live");
    checks.that(got.isIPv4ChecksumValid(), "a valid IPv4 header checksum");
    checks.equal<unsigned>(got.getICMPType(), 0, "an echo reply");
    checks.equal<unsigned>(got.getICMPCode(), 0, "code 0");
    checks.equal<unsigned>(got.getICMPEchoIdentifier(), 0x4D32, "the request's identifier");
    checks.equal<unsigned>(got.getICMPEchoSequenceNumber(), 9, "the request's sequence number");
    // Skips the Ethernet header and an IPv4 header of 20 bytes, the size without options.
    const unsigned char* icmp = got.getData() + 14 + 20;
    checks.that(length == 14 + 20 + 8 + sizeof data && std::memcmp(icmp + 8, data, sizeof data) == 0,
                "the request's data");
    // Covers the ICMP part alone, 66 - 34 = 32 bytes, with the checksum field included; that is
    // why a correct one gives 0xFFFF and not the checksum itself.
    checks.equal<unsigned>(foldedSum(icmp, length - 14 - 20), 0xFFFF, "a valid ICMP checksum");

    // A request whose IPv4 checksum is wrong is dropped, as a host drops it.
    duzAviv::Packet damaged(request);
    // Byte 10 of the IPv4 header is the first of its checksum. One flipped bit there makes the
    // checksum wrong and leaves the rest as in the request that was answered, so only the checksum
    // can explain the silence.
    damaged.getData()[14 + 10] ^= 0x01;
    checks.equal(driver.WritePacket(damaged, 1000), damaged.getSize(), "a damaged request is written");
    checks.equal(driver.ReadPacket(reply, 300), 0u, "and goes unanswered");

    // A second connection, because the first one is filtered to IPv4 and would not read an ARP
    // reply.
    duzAviv::NdisDriver arp(false, false, true);
    checks.that(bound(arp, kArp), "bound, for ARP");
    unsigned char local[6];
    duzAviv::Packet::MACToArray(TEST_LOCAL_MAC_TEXT, local);
    // An ARP request field by field: Ethernet (1), IPv4 (0x0800), address lengths 6 and 4,
    // operation 1, then the sender's MAC and IPv4 address, a target MAC left at zero because it is
    // the question, and the target's IPv4 address. Together 8 + 6 + 4 + 6 + 4 = 28 bytes. The
    // addresses in figures must stay the same as the TEST_ texts compared below.
    const unsigned char question[28] = {0, 1, 8, 0, 6, 4, 0, 1, local[0], local[1], local[2], local[3], local[4],
                                        local[5], 198, 18, 25, 2, 0, 0, 0, 0, 0, 0, 198, 18, 25, 1};
    duzAviv::Packet who;
    // Sent to the broadcast address, as the asker does not know the MAC yet.
    who.CreateEthFrame(TEST_LOCAL_MAC_TEXT, "FF:FF:FF:FF:FF:FF", kArp, question, sizeof question);
    checks.equal(arp.WritePacket(who, 1000), who.getSize(), "an ARP request for the host is written");
    duzAviv::Packet answer(kLongestFrame);
    const unsigned int answerLength = arp.ReadPacket(answer, 2000);
    duzAviv::Packet is(answer.getData(), answerLength);
    // 14 bytes of Ethernet header and 28 of ARP; the check also shows that the reply comes without
    // padding to the 60-byte minimum.
    checks.equal(answerLength, 42u, "an ARP reply came");
    checks.equalText(is.getDestAddressString().getUTF8String().c_str(), TEST_LOCAL_MAC_TEXT, "to our MAC");
    checks.equal<unsigned>(is.getARPOpcode(), 2, "a reply");
    checks.equalText(is.getARPSrcHardAddress().getUTF8String().c_str(), TEST_HOST_MAC_TEXT, "the host's MAC");
    checks.equalText(is.getARPSrcProtAddress().getUTF8String().c_str(), TEST_HOST_IPV4_TEXT, "for its address");
    // In the reply the roles are exchanged: the host is now the sender, and the target fields
    // repeat the asker's own addresses.
    checks.equalText(is.getARPDstHardAddress().getUTF8String().c_str(), TEST_LOCAL_MAC_TEXT, "told to us");
    checks.equalText(is.getARPDstProtAddress().getUTF8String().c_str(), TEST_LOCAL_IPV4_TEXT, "at our address");
}

}  // namespace rows
