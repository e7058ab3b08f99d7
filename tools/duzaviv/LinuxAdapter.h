#pragma once

#include <string>

namespace duzaviv {

// What Linux says of one network interface in this network namespace; frames never go through here.
class LinuxAdapter {
public:
    // Throws ToolError when there is no such interface.
    explicit LinuxAdapter(const std::string& name);

    const std::string& name() const { return name_; }
    bool isUp() const { return up_; }
    const std::string& mac() const { return mac_; }    // upper-case colon text
    const std::string& ipv4() const { return ipv4_; }  // its first IPv4 address, empty when it has none
    unsigned int mtu() const { return mtu_; }
    // The broadcast address of its first IPv4 address, empty when it has none.
    const std::string& broadcastIPv4() const { return broadcastIPv4_; }

    // True when an interface of this namespace has that address, so that the kernel answers ARP for it.
    static bool systemOwns(const std::string& ipv4);
    // The interface of this namespace that has that address; empty when none has.
    static std::string holderOf(const std::string& ipv4);

private:
    std::string name_;
    bool up_ = false;
    std::string mac_;
    std::string ipv4_;
    std::string broadcastIPv4_;
    unsigned int mtu_ = 0;
};

}  // namespace duzaviv
