#include "platform/internal/ServiceBehaviour.h"

#include "platform/Advapi32.h"

namespace platform {
namespace {

// Constant-initialised, so a source installed while the testing library loads is never overwritten.
ServiceBehaviour::Source installedSource = nullptr;

}  // namespace

bool ServiceBehaviour::read(const std::string& path, ServiceBehaviour* out, std::string* problem) {
    if (installedSource) return installedSource(path, out, problem);
    *out = ServiceBehaviour{};
    out->startOutcome = SERVICE_RUNNING;
    return true;
}

void ServiceBehaviour::installSource(Source source) { installedSource = source; }

}  // namespace platform
