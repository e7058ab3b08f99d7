#pragma once

#include <memory>

#include "platform/internal/Device.h"

namespace platform {
namespace ndisuio {

// \\.\ZolrNdisuio: found while the kernel service "ZolrNdisuio" runs; every open is a handle of its own and needs
// no privilege (the bind does).
class NdisuioDevice : public Device {
public:
    static constexpr const char16_t* kServiceName = u"ZolrNdisuio";

    bool available() override;
    DWORD availability() override;
    std::shared_ptr<DeviceFile> open(DWORD access, DWORD flags, DWORD* error) override;
};

}  // namespace ndisuio
}  // namespace platform
