#pragma once

#include <string>

namespace duzaviv {

// Whether a network interface of this namespace is still there and up, asked cheaply and often while a command
// uses it: an adapter that is deleted or moved to another namespace is Missing here.
class AdapterState {
public:
    enum class State { Up, Down, Missing, Unknown };

    explicit AdapterState(const std::string& name);
    ~AdapterState();
    AdapterState(const AdapterState&) = delete;
    AdapterState& operator=(const AdapterState&) = delete;

    // Unknown when the system could not be asked (no descriptor for the query socket).
    State now() const;

    // As now(), but a Down is looked at again until the kernel has had the moment it takes to remove an adapter:
    // the kernel takes a deleted or moved adapter down before it removes it, so a Down seen at once may be the
    // first half of a removal. Returns at the removal's link message, or after that moment with Down.
    State settled() const;
    // As settled(), after a write or read on the adapter failed: an Up is looked at again as well, since the failure
    // may come from a removal that has not yet shown in the adapter's flags.
    State settledAfterFailure() const;

private:
    State settledWhile(bool upToo) const;
    // True when a link message says the adapter left this namespace; waits at most timeoutMs for one.
    bool removalAnnounced(int timeoutMs) const;

    std::string name_;
    unsigned int index_;
    int fd_;
    int linkEvents_;
};

}  // namespace duzaviv
