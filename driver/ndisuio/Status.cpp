#include "driver/ndisuio/Status.h"

#include <cerrno>

namespace platform {
namespace ndisuio {

Status statusFromErrno(int error) {
    switch (error) {
    case 0:
        return Status::Ok;
    case EPERM:
    case EACCES:
        return Status::AccessDenied;
    case ENODEV:
    case ENXIO:
        return Status::NoSuchAdapter;
    case ENETDOWN:
        return Status::AdapterDown;
    case EMSGSIZE:
        return Status::InvalidFrame;
    case ENOBUFS:
    case ENOMEM:
        return Status::NoResources;
    case ETIMEDOUT:
        return Status::TimedOut;
    default:
        return Status::SystemError;
    }
}

const char* describe(Status status) {
    switch (status) {
    case Status::Ok: return "ok";
    case Status::NotBound: return "not bound to an adapter";
    case Status::NoFrame: return "no frame waiting";
    case Status::AccessDenied: return "access denied (CAP_NET_RAW is needed)";
    case Status::NoSuchAdapter: return "no such adapter";
    case Status::AdapterDown: return "adapter is down";
    case Status::Busy: return "bound to another adapter";
    case Status::InvalidFrame: return "frame too short or longer than the MTU allows";
    case Status::InvalidName: return "invalid adapter name";
    case Status::InvalidProgram: return "invalid filter program";
    case Status::Cancelled: return "cancelled";
    case Status::TimedOut: return "timed out";
    case Status::NoResources: return "no buffer space";
    case Status::SystemError: return "system error";
    }
    return "unknown";
}

}  // namespace ndisuio
}  // namespace platform
