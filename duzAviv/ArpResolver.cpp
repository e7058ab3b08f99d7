#include "duzAviv/internal/ArpResolver.h"

#include "duzAviv/ArpFrame.h"
#include "duzAviv/NdisDriver.h"
#include "duzAviv/Packet.h"

namespace duzAviv {

namespace {

// An unanswered request is repeated, as arping repeats it; a lost request or reply costs one interval.
constexpr DWORD kRepeatMs = 1000;
// An ARP message is 28 bytes behind the Ethernet header; room for padding and trailers.
constexpr unsigned int kReadBytes = 128;
// Bounds the frames looked at in one question beside its time, against a link flooded with ARP.
constexpr unsigned int kMostFramesRead = 100000;

}  // namespace

ArpResolver::ArpResolver(const zol::String& adapterName) : opened(false), connection(false, false, true) {
    opened = connection.IsInstalled() && connection.BindToDevice(adapterName) &&
             connection.SetEthType(ArpFrame::EtherType);
}

void ArpResolver::abort() { connection.Close(); }

bool ArpResolver::ask(const zol::String& ownMAC, const zol::String& senderIPv4, const zol::String& targetIPv4,
                      unsigned int timeout, unsigned char* mac) {
    if (!opened) return false;
    Packet request;
    if (!ArpFrame::BuildRequest(request, ownMAC, senderIPv4, targetIPv4)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const DWORD start = GetTickCount();
    DWORD nextRequest = 0;
    Packet buffer(kReadBytes);
    for (unsigned int read = 0; read < kMostFramesRead; ++read) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeout) break;
        if (elapsed >= nextRequest) {
            if (connection.WritePacket(request, 0) == 0) return false;
            nextRequest = elapsed + kRepeatMs;
        }
        DWORD wait = timeout - elapsed;
        if (nextRequest - elapsed < wait) wait = nextRequest - elapsed;
        // A wait of 0 would be the read's default of ten seconds.
        if (wait == 0) wait = 1;
        const unsigned int length = connection.ReadPacket(buffer, wait);
        if (length == 0) {
            const DWORD error = GetLastError();
            if (error != WAIT_TIMEOUT && error != ERROR_OPERATION_ABORTED) return false;
            continue;
        }
        // The getters look at the whole packet, so they get one of exactly the frame's bytes.
        const Packet frame(buffer.getData(), length);
        if (!ArpFrame::IsReplyTo(frame, targetIPv4, ownMAC)) continue;
        Packet::MACToArray(frame.getARPSrcHardAddress(), mac);
        return true;
    }
    SetLastError(WAIT_TIMEOUT);
    return false;
}

}  // namespace duzAviv
