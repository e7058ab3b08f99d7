#pragma once

namespace platform {
namespace ndisuio {

// What an operation of the packet engine came to; the device turns it into a Win32 error in one place.
enum class Status {
    Ok,
    NotBound,       // the handle has no adapter yet
    NoFrame,        // nothing received yet
    AccessDenied,   // no CAP_NET_RAW
    NoSuchAdapter,  // the interface does not exist (ENODEV, ENXIO), or was removed while bound
    AdapterDown,    // the interface exists but is down (ENETDOWN)
    Busy,           // bound to another adapter already
    InvalidFrame,   // shorter than an Ethernet header or longer than the MTU allows; nothing was sent
    InvalidName,    // an adapter name that cannot name any interface
    InvalidProgram, // a filter program the kernel refuses
    Cancelled,
    TimedOut,
    NoResources,    // the kernel dropped the frame for want of buffers (ENOBUFS, ENOMEM)
    SystemError,
};

// The status that an errno of a socket call stands for.
Status statusFromErrno(int error);

const char* describe(Status status);

}  // namespace ndisuio
}  // namespace platform
