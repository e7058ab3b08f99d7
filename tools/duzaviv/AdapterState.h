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

private:
    std::string name_;
    int fd_;
};

}  // namespace duzaviv
